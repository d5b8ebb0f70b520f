// The values of the repeatable options, as the command line gives them to the core: a header
// of its own, so that the command line's types need none of the core's.
#pragma once

#include <string>
#include <vector>

/// One list of values per occurrence of a repeatable option; empty when it was not given.
using option_lists = std::vector<std::vector<std::string>>;
