// Fuzzes the reader of Steam's binary package cache: any bytes either read into a result
// whose records can be walked or fail with the reader's own error; the lookup of -f, and the
// lookup of every app that the packages grant, agree with the whole parse on every input, in
// what they find and in how they fail; and what -f prints of a cache that reads in neither
// layout is what a read in the fitting layout alone prints. (Comparing the lookup with the
// whole parse alone cannot see a fault in the choice of layout: both make it in the same
// place.)
#include "binvdf/layouts.h"
#include "binvdf_walk.h"

#include <algorithm>
#include <functional>
#include <sstream>

namespace {

// The 32-bit numbers that start at the input's bytes (at every `step`th byte, `count` at most):
// the IDs and apps of a file that reads are among them, so lookups want and ask for real ones.
std::vector<std::uint32_t> numbers_in(const std::uint8_t* data, std::size_t size, std::size_t step, std::size_t count)
{
    std::vector<std::uint32_t> numbers;
    for (std::size_t at = 0; at + 4 <= size && numbers.size() < count; at += step)
        numbers.push_back(std::uint32_t{data[at]} | std::uint32_t{data[at + 1]} << 8 |
                          std::uint32_t{data[at + 2]} << 16 | std::uint32_t{data[at + 3]} << 24);
    return numbers;
}

struct lookup_outcome {
    binvdf::package_apps found;
    std::string error;
    std::string diagnostics;
};

// The lookup as the whole parse and package_app_ids give it, of the apps `asked` or, when it
// is null, of every app.
lookup_outcome lookup_by_whole_parse(const std::string& path, const std::vector<std::uint32_t>& wanted,
                                     const std::vector<std::uint32_t>* asked)
{
    lookup_outcome outcome;
    std::ostringstream printed;
    try {
        const auto cache = binvdf::parsepkginfo(path, {}, printed);
        for (const auto& [id, package] : cache.pkgs) {
            if (std::find(wanted.begin(), wanted.end(), id) == wanted.end())
                continue;
            std::vector<std::uint32_t> granted;
            for (const std::uint32_t app : binvdf::package_app_ids(id, package)) {
                if (asked == nullptr || std::find(asked->begin(), asked->end(), app) != asked->end())
                    granted.push_back(app);
            }
            std::sort(granted.begin(), granted.end());
            granted.erase(std::unique(granted.begin(), granted.end()), granted.end());
            if (!granted.empty())
                outcome.found[id] = granted;
        }
    } catch (const format_error& error) {
        outcome.error = error.what();
    }
    outcome.diagnostics = printed.str();
    return outcome;
}

void check_lookup(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    // Every other package is wanted: the IDs at odd offsets are not.
    const auto wanted = numbers_in(data, size, 2, 512);
    const auto asked = numbers_in(data, size, 1, 1024);
    const lookup_outcome expected = lookup_by_whole_parse(path, wanted, &asked);
    lookup_outcome got;
    std::ostringstream printed;
    try {
        got.found = binvdf::find_package_apps(path, wanted, asked, printed);
    } catch (const format_error& error) {
        got.error = error.what();
    }
    ZEL_FUZZ_CHECK(got.error == expected.error,
                   "the lookup failed with '" + got.error + "', the whole parse with '" + expected.error + "'");
    ZEL_FUZZ_CHECK(printed.str() == expected.diagnostics, "the lookup printed other diagnostics");
    ZEL_FUZZ_CHECK(got.found == expected.found, "the lookup found other packages than the whole parse");

    // Every app of the wanted packages.
    const lookup_outcome every = lookup_by_whole_parse(path, wanted, nullptr);
    lookup_outcome grants;
    std::ostringstream grants_printed;
    try {
        const binvdf::package_grants found = binvdf::find_package_grants(path, wanted, grants_printed);
        std::size_t start = 0;
        for (std::size_t i = 0; i < found.packages.size(); ++i) {
            grants.found[found.packages[i]].assign(found.apps.begin() + static_cast<std::ptrdiff_t>(start),
                                                   found.apps.begin() + static_cast<std::ptrdiff_t>(found.app_ends[i]));
            start = found.app_ends[i];
        }
    } catch (const format_error& error) {
        grants.error = error.what();
    }
    ZEL_FUZZ_CHECK(grants.error == every.error,
                   "the grants failed with '" + grants.error + "', the whole parse with '" + every.error + "'");
    ZEL_FUZZ_CHECK(grants_printed.str() == every.diagnostics, "the grants printed other diagnostics");
    ZEL_FUZZ_CHECK(grants.found == every.found, "the grants found other apps than the whole parse");
}

// What -f prints of the cache: the reader's diagnostics, then the error line of a failure.
std::string printed_by_locate(const std::function<void(std::ostream&)>& read)
{
    std::ostringstream printed;
    try {
        read(printed);
    } catch (const format_error& error) {
        printed << "zel-select: error: " << error.what() << "\n";
    }
    return printed.str();
}

// A read in one layout alone: what -f would print of it, and how many package records it read
// whole before it failed.
struct single_layout_read {
    std::string printed;
    bool failed = false;
    std::size_t packages = 0;
};

single_layout_read read_in(const std::string& path, const binvdf::detail::layout& form)
{
    single_layout_read result;
    const binvdf::detail::id_filter everything{binvdf::id_set{}};
    result.printed = printed_by_locate([&](std::ostream& out) {
        binvdf::detail::file_input input(path);
        binvdf::detail::parser reader(path, input, form, everything, &out);
        try {
            binvdf::detail::read_packages(reader);
        } catch (const format_error&) {
            result.failed = true;
            result.packages = reader.records_read();
            throw;
        }
    });
    return result;
}

void check_printed_layout(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return;
    const std::uint32_t version = numbers_in(data, size, 4, 1).front();
    const auto newer = binvdf::detail::newer_package_layout(version);
    if (!newer)
        return;
    const single_layout_read in_newer = read_in(path, *newer);
    const single_layout_read in_older = read_in(path, binvdf::detail::layout{});
    if (!in_newer.failed || !in_older.failed)
        return;
    const std::string& expected = in_older.packages > in_newer.packages ? in_older.printed : in_newer.printed;
    ZEL_FUZZ_CHECK(printed_by_locate([&](std::ostream& out) { binvdf::find_package_apps(path, {}, {}, out); }) ==
                       expected,
                   "-f printed other lines than the read in the layout that fits further");
    ZEL_FUZZ_CHECK(printed_by_locate([&](std::ostream& out) { binvdf::parsepkginfo(path, {}, out); }) == expected,
                   "the whole parse printed other lines than the read in the layout that fits further");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = zel_fuzz::scratch_file("packageinfo.vdf");
    zel_fuzz::write_bytes(path, data, size);
    check_lookup(path, data, size);
    check_printed_layout(path, data, size);
    binvdf::package_cache cache;
    try {
        cache = binvdf::parsepkginfo(path, {}, zel_fuzz::discard());
        volatile std::size_t sum = 0;
        for (const auto& [id, package] : cache.pkgs)
            sum = sum + id + zel_fuzz::walk(package);
    } catch (const format_error&) {
        return 0;
    }
    // A file that reads whole also reads with a limit, keeping just the package asked for.
    if (!cache.pkgs.empty()) {
        const auto first = cache.pkgs.begin()->first;
        try {
            auto limited = binvdf::parsepkginfo(path, {first}, zel_fuzz::discard());
            ZEL_FUZZ_CHECK(limited.pkgs.size() == 1 && limited.pkgs.count(first) == 1,
                           "a limit did not keep exactly its package");
        } catch (const format_error& error) {
            ZEL_FUZZ_CHECK(false, std::string("the whole file read, the limited read failed: ") + error.what());
        }
    }
    return 0;
}
