// The command line's texts as Python's argparse writes them: the usage and help layout at 80
// columns, the error messages and how they quote arguments. They must match argparse byte for
// byte: users and scripts of the earlier tool know these texts, and the tests compare them
// with what argparse prints for the same option table. The usage and the help are declared
// in command_line.h.
#pragma once

#include "errors.h"
#include "run/option_table.h"

#include <string>
#include <string_view>
#include <vector>

namespace argparse {

/// Returns "unrecognized arguments: a b" for the arguments no option took, in their order.
usage_error unrecognized_arguments(const std::vector<std::string>& arguments);

/// Returns "argument -e/--enable: expected at least one argument".
usage_error expected_values(const option_spec& option);

/// Returns "argument -l/--list: ignored explicit argument 'x'" for a value attached to an
/// option that takes none.
usage_error ignored_explicit_argument(const option_spec& option, std::string_view value);

/// Returns "argument -D/--disable-others: not allowed with argument -E/--enable-others".
usage_error not_allowed_with(const option_spec& option, const option_spec& other);

/// Returns "ambiguous option: --en could match --enable, --enable-others".
usage_error ambiguous_option(std::string_view argument, const std::vector<std::string>& option_strings);

}  // namespace argparse
