// The package lookup of -f: which wanted packages grant which apps asked for, in one pass that
// fails as the whole parse does and keeps only what it finds, whether the apps are known from
// the start or only once every package has been checked; and the lookup of every app that the
// wanted packages grant, which the game search reads.
#include "binvdf/binvdf.h"
#include "binvdf_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

using namespace binvdf_bytes;

namespace {

struct outcome {
    binvdf::package_apps found;
    std::string error;  // the whole message, file name included
    std::string diagnostics;
};

// The lookup with the apps known from the start, or given once the packages are checked.
outcome lookup_given(const std::string& path, const std::vector<std::uint32_t>& packages,
                     const std::vector<std::uint32_t>& apps, bool later)
{
    outcome result;
    std::ostringstream printed;
    try {
        if (later)
            result.found = binvdf::find_package_apps_later(
                path, packages, [&apps] { return apps; }, printed);
        else
            result.found = binvdf::find_package_apps(path, packages, apps, printed);
    } catch (const format_error& error) {
        result.error = error.what();
    }
    result.diagnostics = printed.str();
    return result;
}

void expect_same(const outcome& got, const outcome& expected, const std::string& label);

// Every app of the packages, as find_package_grants gives them.
outcome grants_of(const std::string& path, const std::vector<std::uint32_t>& packages)
{
    outcome result;
    std::ostringstream printed;
    try {
        const binvdf::package_grants grants = binvdf::find_package_grants(path, packages, printed);
        std::size_t start = 0;
        for (std::size_t i = 0; i < grants.packages.size(); ++i) {
            result.found[grants.packages[i]].assign(grants.apps.begin() + static_cast<std::ptrdiff_t>(start),
                                                    grants.apps.begin() +
                                                        static_cast<std::ptrdiff_t>(grants.app_ends[i]));
            start = grants.app_ends[i];
        }
    } catch (const format_error& error) {
        result.error = error.what();
    }
    result.diagnostics = printed.str();
    return result;
}

outcome whole_parse(const std::string& path, const std::vector<std::uint32_t>& packages,
                    const std::vector<std::uint32_t>* apps);

// The lookup, after checking that both ways of giving the apps find the same, and that the
// packages' grants of every app are those of the whole parse.
outcome lookup(const std::string& path, const std::vector<std::uint32_t>& packages,
               const std::vector<std::uint32_t>& apps)
{
    const outcome result = lookup_given(path, packages, apps, false);
    expect_same(lookup_given(path, packages, apps, true), result, "the apps given later");
    expect_same(grants_of(path, packages), whole_parse(path, packages, nullptr), "every app granted");
    return result;
}

// What the whole parse says: the same failure, or the apps of package_app_ids among `apps`
// (every one when it is null).
outcome whole_parse(const std::string& path, const std::vector<std::uint32_t>& packages,
                    const std::vector<std::uint32_t>* apps)
{
    outcome result;
    std::ostringstream printed;
    try {
        const auto cache = binvdf::parsepkginfo(path, {}, printed);
        for (const auto& [id, package] : cache.pkgs) {
            if (std::find(packages.begin(), packages.end(), id) == packages.end())
                continue;
            std::vector<std::uint32_t> granted;
            for (const std::uint32_t app : binvdf::package_app_ids(id, package)) {
                if (apps == nullptr || std::find(apps->begin(), apps->end(), app) != apps->end())
                    granted.push_back(app);
            }
            std::sort(granted.begin(), granted.end());
            granted.erase(std::unique(granted.begin(), granted.end()), granted.end());
            if (!granted.empty())
                result.found[id] = granted;
        }
    } catch (const format_error& error) {
        result.error = error.what();
    }
    result.diagnostics = printed.str();
    return result;
}

outcome whole_parse(const std::string& path, const std::vector<std::uint32_t>& packages,
                    const std::vector<std::uint32_t>& apps)
{
    return whole_parse(path, packages, &apps);
}

void expect_same(const outcome& got, const outcome& expected, const std::string& label)
{
    EXPECT_EQ(got.found, expected.found) << label;
    EXPECT_EQ(got.error, expected.error) << label;
    EXPECT_EQ(got.diagnostics, expected.diagnostics) << label;
}

// A package whose record is named by its ID and lists `appids` (entries with their bytes).
std::string package_with(std::uint32_t id, const std::string& appids, const std::string* token = nullptr)
{
    return package_entry(
        id, section(std::to_string(id), int32("packageid", id) + section("appids", appids)) + end_of_record, 0x10,
        token);
}

std::string apps_list(const std::vector<std::uint32_t>& apps)
{
    std::string entries;
    for (std::size_t i = 0; i < apps.size(); ++i)
        entries += int32(std::to_string(i), apps[i]);
    return entries;
}

}  // namespace

TEST(binvdf_lookup, keeps_the_wanted_packages_that_grant_an_app_asked_for)
{
    const std::string token = u64le(0x1122334455667788);
    for (const bool newer : {false, true}) {
        SCOPED_TRACE(newer ? "token layout" : "older layout");
        const std::string* with = newer ? &token : nullptr;
        const cache_file file(package_cache(
            package_with(10, apps_list({500, 510, 500}), with) + package_with(20, apps_list({600}), with) +
                package_with(30, apps_list({500}), with) + package_with(40, apps_list({510, 700}), with),
            newer ? packages_v40 : packages_v39));
        const auto found = lookup(file.path(), {40, 10, 20, 99, 10}, {510, 500, 999});
        EXPECT_EQ(found.error, "");
        // 30 grants 500 but is not wanted; 20 is wanted but grants none of the apps.
        EXPECT_EQ(found.found, (binvdf::package_apps{{10, {500, 510}}, {40, {510}}}));
        expect_same(found, whole_parse(file.path(), {40, 10, 20, 99}, {510, 500, 999}), "");
        EXPECT_TRUE(lookup(file.path(), {}, {500}).found.empty());
        EXPECT_TRUE(lookup(file.path(), {10}, {}).found.empty());
    }
}

TEST(binvdf_lookup, reads_the_apps_as_the_whole_parse_gives_them)
{
    // Each package is wanted, and app 500 is asked for; `grants` says whether it is found.
    struct apps_case {
        const char* what;
        std::string record;  // the package's key-value record, without its end byte
        bool grants;
    };
    const std::string p = "7";  // the package's ID as its record's name
    const std::vector<apps_case> cases = {
        {"listed", section(p, section("appids", int32("0", 500))), true},
        {"listed under names out of order", section(p, section("appids", int32("1", 9) + int32("0", 500))), true},
        {"listed under a name that is no number", section(p, section("appids", int32("0", 9) + int32("x", 500))), true},
        {"after a text", section(p, section("appids", text("0", "x") + int32("1", 500))), true},
        {"in appids after a value named appids", section(p, int32("appids", 1) + section("appids", int32("0", 500))),
         true},
        {"in a record of the ID after a value of the ID", int32(p, 1) + section(p, section("appids", int32("0", 500))),
         true},
        {"in a record of the ID before a value of the ID", section(p, section("appids", int32("0", 500))) + int32(p, 1),
         false},
        {"as a 64-bit integer", section(p, section("appids", int64("0", 500))), true},
        {"as a 64-bit integer past 32 bits", section(p, section("appids", int64("0", 0x100000000 + 500))), false},
        {"as a text", section(p, section("appids", text("0", "500"))), false},
        {"after a nested record", section(p, section("appids", section("0", "") + int32("1", 500))), false},
        {"before a nested record", section(p, section("appids", int32("0", 500) + section("1", ""))), true},
        {"replaced by a later entry of its name", section(p, section("appids", int32("0", 500) + int32("0", 9))),
         false},
        {"replacing an earlier entry of its name",
         section(p, section("appids", int32("0", 9) + int32("1", 8) + int32("0", 500))), true},
        {"whose name's first entry was a record",
         section(p, section("appids", section("0", "") + int32("1", 8) + int32("0", 500))), true},
        {"where a later entry puts a record first",
         section(p, section("appids", int32("0", 500) + int32("1", 8) + section("0", ""))), false},
        {"in appids replaced by a later appids", section(p, section("appids", int32("0", 500)) + section("appids", "")),
         false},
        {"in appids that a later text replaces", section(p, section("appids", int32("0", 500)) + text("appids", "x")),
         false},
        {"in a record replaced by a later one of the ID",
         section(p, section("appids", int32("0", 500))) + section(p, section("appids", int32("0", 1))), false},
        {"in the later record of the ID",
         section(p, section("appids", int32("0", 1))) + section(p, section("appids", int32("0", 500))), true},
        {"in a record named by the ID with a leading zero", section("07", section("appids", int32("0", 500))), false},
        {"in appids outside the ID's record", section("appids", int32("0", 500)), false},
        {"in appids nested deeper", section(p, section("x", section("appids", int32("0", 500)))), false},
        {"in a record nested in appids", section(p, section("appids", section("0", int32("0", 500)))), false},
        {"in a record spelt in capitals", section(p, section("AppIDs", int32("0", 500))), false},
    };
    for (const apps_case& test : cases) {
        const cache_file file(package_cache(package_entry(7, test.record + end_of_record)));
        const auto found = lookup(file.path(), {7}, {500});
        EXPECT_EQ(found.found.count(7), test.grants ? 1u : 0u) << test.what;
        expect_same(found, whole_parse(file.path(), {7}, {500}), test.what);
    }
}

TEST(binvdf_lookup, later_package_of_an_id_replaces_the_earlier)
{
    const std::string first = package_with(7, apps_list({500}));
    const std::string second = package_with(7, apps_list({510}));
    const cache_file replaced(package_cache(first + package_with(8, apps_list({500})) + second));
    EXPECT_EQ(lookup(replaced.path(), {7, 8}, {500, 510}).found, (binvdf::package_apps{{7, {510}}, {8, {500}}}));
    const cache_file removed(package_cache(first + package_with(7, apps_list({1}))));
    EXPECT_TRUE(lookup(removed.path(), {7}, {500}).found.empty());
}

TEST(binvdf_lookup, fails_as_the_whole_parse_at_every_cut)
{
    // A wanted package that grants an app, a wanted one that does not, an unwanted one; texts,
    // numbers of both sizes and nested records in each.
    const std::string rest = text("t", "xy") + int64("l", 2) + section("e", int32("i", 1));
    const std::string bytes =
        package_cache(package_with(7, apps_list({500}) + rest) + package_with(8, apps_list({1}) + rest) +
                      package_with(9, apps_list({500}) + rest));
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        const cache_file file(bytes.substr(0, cut));
        expect_same(lookup(file.path(), {7, 8}, {500}), whole_parse(file.path(), {7, 8}, {500}),
                    "cut at " + std::to_string(cut));
    }
}

TEST(binvdf_lookup, fails_as_the_whole_parse_on_faulty_records)
{
    std::string nested_63 = int32("v", 1);
    for (int i = 0; i < 63; ++i)
        nested_63 = section("a", nested_63);
    const std::string token = u64le(1);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"unknown type byte", package_cache(package_with(7, int32("0", 500) + "\x03" + cstr("odd") + "1234"))},
        {"unknown type byte, name unended", package_cache(package_with(7, "\x03" + std::string("odd")))},
        {"records nested 64 deep", package_cache(package_entry(7, section("x", nested_63) + end_of_record))},
        {"records nested 63 deep", package_cache(package_entry(7, nested_63 + end_of_record))},
        {"token layout cut in a record",
         package_cache(package_with(7, apps_list({500}), &token), packages_v40).substr(0, 60)},
        {"older layout under the newer version", package_cache(package_with(7, apps_list({500})), packages_v40)},
        {"unknown type byte in the newer layout",
         package_cache(package_with(7, "\x05" + cstr("bad") + u32le(0), &token), packages_v40)},
    };
    for (const auto& test : cases) {
        for (const std::vector<std::uint32_t>& wanted : {std::vector<std::uint32_t>{7}, std::vector<std::uint32_t>{}}) {
            const cache_file file(test.bytes);
            expect_same(lookup(file.path(), wanted, {500}), whole_parse(file.path(), wanted, {500}), test.what);
        }
    }
}

TEST(binvdf_lookup, entries_that_cross_the_read_blocks)
{
    // A text of several blocks and a long app list before the app asked for.
    std::vector<std::uint32_t> many(200'000, 1);
    many.push_back(500);
    const std::string bytes = package_cache(package_with(6, text("long", std::string(3'000'000, 'x'))) +
                                            package_with(7, apps_list(many)) + package_with(8, apps_list({500})));
    const cache_file file(bytes);
    const auto found = lookup(file.path(), {6, 7, 8}, {500});
    EXPECT_EQ(found.found, (binvdf::package_apps{{7, {500}}, {8, {500}}}));
    const cache_file cut(bytes.substr(0, bytes.size() - 30));
    expect_same(lookup(cut.path(), {7}, {500}), whole_parse(cut.path(), {7}, {500}), "cut");
}
