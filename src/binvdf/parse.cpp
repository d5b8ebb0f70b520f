// The two parses: which layout a cache is read in, and whose failure is reported.
#include "layouts.h"

#include <exception>
#include <sstream>

namespace binvdf {

namespace {

// Reads the cache at `filename` with `read_cache`. A version number for which `newer_layout`
// gives a layout is read in that layout first and, when that fails, in the older one; when
// both fail, the newer layout's failure is thrown and the diagnostics of its read printed, as
// its offsets are the ones that fit the version number.
template <typename Cache>
Cache parse_file(const std::string& filename, const id_set& limit, std::ostream& diagnostics,
                 std::optional<detail::layout> (*newer_layout)(std::uint32_t version),
                 Cache (*read_cache)(detail::parser&))
{
    detail::file_input input(filename);
    const auto read = [&](const detail::layout& form, std::ostream* printed) {
        detail::parser reader(filename, input, form, limit, printed);
        return read_cache(reader);
    };
    const std::optional<detail::layout> newer = newer_layout(detail::file_version(input));
    if (!newer)
        return read(detail::layout{}, &diagnostics);
    std::ostringstream newer_diagnostics;
    try {
        return read(*newer, &newer_diagnostics);
    } catch (const format_error&) {
        const std::exception_ptr newer_failure = std::current_exception();
        try {
            return read(detail::layout{}, nullptr);
        } catch (const format_error&) {
            diagnostics << newer_diagnostics.str();
            std::rethrow_exception(newer_failure);
        }
    }
}

}  // namespace

package_cache parsepkginfo(const std::string& filename, const id_set& limit, std::ostream& diagnostics)
{
    return parse_file(filename, limit, diagnostics, detail::newer_package_layout, detail::read_packages);
}

app_cache parseappinfo(const std::string& filename, const id_set& limit, std::ostream& diagnostics)
{
    return parse_file(filename, limit, diagnostics, detail::newer_app_layout, detail::read_apps);
}

}  // namespace binvdf
