// The two parses: which layout a cache is read in, and whose failure is reported.
#include "layouts.h"

#include <algorithm>
#include <exception>
#include <sstream>

namespace binvdf {

namespace {

// Reads the cache at `filename` with `read_cache`, keeping the entries that `wanted` holds. A
// version number for which `newer_layout` gives a layout is read in that layout first and,
// when that fails, in the older one. When both fail, the failure of the newer layout, which
// the version number names, is thrown and the diagnostics of its read printed, unless the older
// read got through more records: then the file has the older layout under the newer number,
// and its fault is the one in the older read.
template <typename Read>
auto parse_file(const std::string& filename, const detail::id_filter& wanted, std::ostream& diagnostics,
                std::optional<detail::layout> (*newer_layout)(std::uint32_t version), Read read_cache)
{
    detail::file_input input(filename);
    const auto read = [&](const detail::layout& form, std::ostream* printed, std::uint64_t* records_read) {
        detail::parser reader(filename, input, form, wanted, printed);
        // Also when the read fails.
        struct count_records {
            const detail::parser& reader;
            std::uint64_t* count;
            ~count_records()
            {
                if (count != nullptr)
                    *count = reader.records_read();
            }
        } counting{reader, records_read};
        return read_cache(reader);
    };
    const std::optional<detail::layout> newer = newer_layout(detail::file_version(input));
    if (!newer)
        return read(detail::layout{}, &diagnostics, nullptr);
    std::ostringstream newer_diagnostics;
    std::uint64_t newer_records = 0;
    try {
        return read(*newer, &newer_diagnostics, &newer_records);
    } catch (const format_error&) {
        const std::exception_ptr newer_failure = std::current_exception();
        std::ostringstream older_diagnostics;
        std::uint64_t older_records = 0;
        try {
            return read(detail::layout{}, &older_diagnostics, &older_records);
        } catch (const format_error&) {
            if (older_records > newer_records) {
                diagnostics << older_diagnostics.str();
                throw;
            }
            diagnostics << newer_diagnostics.str();
            std::rethrow_exception(newer_failure);
        }
    }
}

}  // namespace

package_cache parsepkginfo(const std::string& filename, const id_set& limit, std::ostream& diagnostics)
{
    return parse_file(filename, detail::id_filter(limit), diagnostics, detail::newer_package_layout,
                      detail::read_packages);
}

package_apps find_package_apps(const std::string& filename, std::vector<std::uint32_t> packages,
                               std::vector<std::uint32_t> apps, std::ostream& diagnostics)
{
    std::sort(apps.begin(), apps.end());
    apps.erase(std::unique(apps.begin(), apps.end()), apps.end());
    return parse_file(filename, detail::id_filter(std::move(packages)), diagnostics, detail::newer_package_layout,
                      [&apps](detail::parser& reader) { return detail::read_package_apps(reader, apps); });
}

package_apps find_package_apps_later(const std::string& filename, std::vector<std::uint32_t> packages,
                                     const std::function<std::vector<std::uint32_t>()>& apps, std::ostream& diagnostics)
{
    const std::size_t count = packages.size();
    return parse_file(
        filename, detail::id_filter(std::move(packages)), diagnostics, detail::newer_package_layout,
        [&apps, count](detail::parser& reader) { return detail::read_package_apps_later(reader, count, apps); });
}

package_grants find_package_grants(const std::string& filename, std::vector<std::uint32_t> packages,
                                   std::ostream& diagnostics)
{
    const std::size_t count = packages.size();
    return parse_file(filename, detail::id_filter(std::move(packages)), diagnostics, detail::newer_package_layout,
                      [count](detail::parser& reader) { return detail::read_package_grants(reader, count); });
}

app_cache parseappinfo(const std::string& filename, const id_set& limit, std::ostream& diagnostics)
{
    return parse_file(filename, detail::id_filter(limit), diagnostics, detail::newer_app_layout, detail::read_apps);
}

app_search find_apps(const std::string& filename, const id_set& wanted, const name_filter& take,
                     std::ostream& diagnostics)
{
    // Unlike a parse's limit, an empty set asks for no app by ID.
    std::vector<std::uint32_t> ids;
    for (const std::int64_t id : wanted) {
        if (id >= 0 && id <= 0xFFFFFFFF)
            ids.push_back(static_cast<std::uint32_t>(id));
    }
    return parse_file(filename, detail::id_filter(std::move(ids)), diagnostics, detail::newer_app_layout,
                      [&take](detail::parser& reader) { return detail::search_apps(reader, take); });
}

app_listing list_apps(const std::string& filename, std::ostream& diagnostics)
{
    return parse_file(filename, detail::id_filter(std::vector<std::uint32_t>()), diagnostics, detail::newer_app_layout,
                      detail::list_labels);
}

}  // namespace binvdf
