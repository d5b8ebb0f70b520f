// The binary cache reader on the layouts of current Steam clients, their fallback, and real caches.
#include "binvdf/binvdf.h"
#include "binvdf_bytes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <vector>

using namespace binvdf_bytes;

namespace {

std::string real_file(const std::string& name)
{
    const char* data = std::getenv("ZEL_TEST_DATA");
    const std::filesystem::path directory =
        data ? std::filesystem::path(data) : std::filesystem::path(__FILE__).parent_path() / "data";
    return (directory / "binvdf" / name).string();
}

std::string read_file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct packages_read {
    binvdf::package_cache cache;
    std::string diagnostics;
};

packages_read read_packages(const std::string& bytes, const binvdf::id_set& limit = {})
{
    const cache_file file(bytes);
    std::ostringstream diagnostics;
    auto cache = binvdf::parsepkginfo(file.path(), limit, diagnostics);
    return {std::move(cache), diagnostics.str()};
}

binvdf::app_cache read_apps(const std::string& bytes, const binvdf::id_set& limit = {})
{
    const cache_file file(bytes);
    std::ostringstream diagnostics;
    auto cache = binvdf::parseappinfo(file.path(), limit, diagnostics);
    EXPECT_EQ(diagnostics.str(), "");
    return cache;
}

struct failure {
    std::string message;  // without the file name
    std::string diagnostics;
};

// The format_error that parsepkginfo (with `packages`) or parseappinfo throws for the bytes,
// and what was printed meanwhile.
failure failure_of(const std::string& bytes, bool packages, const binvdf::id_set& limit = {})
{
    const cache_file file(bytes);
    std::ostringstream diagnostics;
    try {
        if (packages)
            binvdf::parsepkginfo(file.path(), limit, diagnostics);
        else
            binvdf::parseappinfo(file.path(), limit, diagnostics);
    } catch (const format_error& error) {
        EXPECT_EQ(error.path, file.path());
        EXPECT_TRUE(error.offset.has_value());
        EXPECT_EQ(error.line, std::nullopt);
        const std::string message = error.what();
        const std::string prefix = file.path() + ": ";
        EXPECT_EQ(message.substr(0, prefix.size()), prefix);
        return {message.substr(prefix.size()), diagnostics.str()};
    }
    ADD_FAILURE() << "no format_error";
    return {};
}

std::vector<std::string> names_of(const binvdf::record& rec)
{
    std::vector<std::string> names;
    for (const binvdf::field& item : rec)
        names.emplace_back(item.name);
    return names;
}

// appinfo > common > name, or "" when any of them is missing.
std::string app_name(const binvdf::record& app)
{
    const auto appinfo = app.find_record("appinfo");
    const auto common = appinfo ? appinfo->find_record("common") : std::nullopt;
    const auto name = common ? common->find_text("name") : std::nullopt;
    return name ? std::string(*name) : std::string();
}

std::map<std::uint32_t, std::string> app_names(const binvdf::app_cache& cache)
{
    std::map<std::uint32_t, std::string> names;
    for (const auto& [id, app] : cache.apps)
        names[id] = app_name(app);
    return names;
}

// The values of each package's entry named by its ID > appids.
std::map<std::uint32_t, std::vector<std::uint64_t>> package_apps(const binvdf::package_cache& cache)
{
    std::map<std::uint32_t, std::vector<std::uint64_t>> apps;
    for (const auto& [id, package] : cache.pkgs) {
        std::vector<std::uint64_t>& list = apps[id];
        const auto details = package.find_record(std::to_string(id));
        const auto appids = details ? details->find_record("appids") : std::nullopt;
        if (appids)
            for (const binvdf::field& item : *appids)
                list.push_back(item.value.as_integer());
    }
    return apps;
}

const std::string game_record = section("appinfo", section("common", text("name", "Game"))) + end_of_record;

}  // namespace

TEST(BinvdfNewerLayouts, package_cache_with_tokens)
{
    const std::string token = u64le(0x8877665544332211);
    const std::string record = section("7", section("appids", int32("0", 70) + int32("1", 80))) + end_of_record;
    const auto read = read_packages(package_cache(
        package_entry(7, record, 0x10, &token) + package_entry(8, end_of_record, 0x11, &token), packages_v40));
    EXPECT_EQ(read.cache.version, "0x6565528");
    const binvdf::record package = read.cache.pkgs.at(7);
    EXPECT_EQ(names_of(package), (std::vector<std::string>{"sha1", "change", "token", "7"}));
    EXPECT_EQ(package.at("token").type(), binvdf::kind::uint64);
    EXPECT_EQ(package.at("token").as_integer(), 0x8877665544332211u);
    EXPECT_EQ(package_apps(read.cache)[7], (std::vector<std::uint64_t>{70, 80}));
    EXPECT_EQ(read.cache.pkgs.count(8), 1u);
}

TEST(BinvdfNewerLayouts, older_package_layout_under_the_newer_version_is_read_again)
{
    const std::string record = section("7", section("appids", int32("0", 70))) + end_of_record;
    const auto read = read_packages(package_cache(package_entry(7, record), packages_v40));
    EXPECT_EQ(read.diagnostics, "");
    EXPECT_FALSE(read.cache.pkgs.at(7).find("token"));
    EXPECT_EQ(package_apps(read.cache)[7], std::vector<std::uint64_t>{70});
}

TEST(BinvdfNewerLayouts, app_cache_with_record_hashes)
{
    app_fields fields;
    fields.binary_sha1 = std::string(20, '\xC4');
    const std::string bytes = app_cache(
        app_entry(70, game_record, fields, true) + app_entry(80, int32("v", 1) + end_of_record, {}, true), apps_v28);
    const auto cache = read_apps(bytes);
    const binvdf::record app = cache.apps.at(70);
    EXPECT_EQ(names_of(app), (std::vector<std::string>{"data_size", "data_pos", "unknown1", "last_updated",
                                                       "access_token", "sha1", "change", "binary_sha1", "appinfo"}));
    EXPECT_EQ(app.at("binary_sha1").as_text(), "C4C4C4C4C4C4C4C4C4C4C4C4C4C4C4C4C4C4C4C4");
    EXPECT_EQ(app.at("data_size").as_integer(), 60 + game_record.size());
    EXPECT_EQ(app_name(app), "Game");
    EXPECT_EQ(read_apps(bytes, {80}).apps.size(), 1u);
}

TEST(BinvdfNewerLayouts, older_app_layout_under_a_newer_version_is_read_again)
{
    for (const std::uint32_t version : {apps_v28, apps_v29}) {
        const auto cache = read_apps(app_cache(app_entry(70, game_record), version));
        EXPECT_FALSE(cache.apps.at(70).find("binary_sha1"));
        EXPECT_EQ(app_name(cache.apps.at(70)), "Game");
    }
}

TEST(BinvdfNewerLayouts, app_cache_with_a_string_table)
{
    const std::vector<std::string> names = {"appinfo", "common", "name", "appid", "caf\xE9"};
    const std::string half_life =
        section_at(0, int32_at(3, 70) + section_at(1, text_at(2, "Half-Life") + text_at(4, "caf\xE9"))) + end_of_record;
    const std::string other = section_at(0, section_at(1, text_at(2, "Other"))) + end_of_record;
    const std::string entries = app_entry(70, half_life, {}, true) + app_entry(80, other, {}, true);

    for (const bool terminator : {true, false}) {
        SCOPED_TRACE(terminator ? "with app ID 0" : "ending at the string table");
        const auto cache = read_apps(app_cache_with_table(entries, names, terminator));
        EXPECT_EQ(cache.version, "0x7564429");
        EXPECT_EQ(app_names(cache), (std::map<std::uint32_t, std::string>{{70, "Half-Life"}, {80, "Other"}}));
        const binvdf::record common = cache.apps.at(70).at("appinfo").as_record().at("common").as_record();
        EXPECT_EQ(names_of(common), (std::vector<std::string>{"name", "caf\xC3\xA9"}));
        EXPECT_EQ(common.at("caf\xC3\xA9").as_text(), "caf\xC3\xA9");
        EXPECT_EQ(cache.apps.at(70).at("data_size").as_integer(), 60 + half_life.size());
        EXPECT_EQ(app_names(read_apps(app_cache_with_table(entries, names, terminator), {80})),
                  (std::map<std::uint32_t, std::string>{{80, "Other"}}));
    }
}

TEST(BinvdfNewerLayouts, string_table_of_many_names_of_every_length)
{
    // Names of 0 to 40 bytes, so that their ends fall on every byte of a word.
    std::vector<std::string> names = {"appinfo", "common", "name"};
    for (std::size_t i = 0; names.size() < 3000; ++i)
        names.push_back(std::string(i % 41, 'a' + i % 26) + (i % 41 == 0 ? "" : std::to_string(i)));
    const std::uint32_t last = 2999;
    const std::uint32_t empty = 3;  // the first generated name, of no bytes
    const std::string record =
        section_at(0, section_at(1, text_at(2, "Game") + int32_at(last, 7) + int32_at(empty, 8))) + end_of_record;
    const auto cache = read_apps(app_cache_with_table(app_entry(70, record, {}, true), names));
    const binvdf::record common = cache.apps.at(70).at("appinfo").as_record().at("common").as_record();
    EXPECT_EQ(names_of(common), (std::vector<std::string>{"name", names[last], ""}));
    EXPECT_EQ(common.at(names[last]).as_integer(), 7u);

    // One name fewer than the count says: the table ends inside the last text.
    std::string cut = app_cache_with_table(app_entry(70, record, {}, true), names);
    cut.pop_back();
    const failure failed = failure_of(cut, false);
    EXPECT_EQ(failed.message,
              "at offset " + std::to_string(cut.size() - names[last].size()) + ": file ends inside a text");
}

// Each of these files fails the older layout too, at a place of its own: the first byte of
// the token, of the record's hash or of the SHA-1 is read there as an unknown type byte.
struct newer_files {
    const std::string token = u64le(0x8877665544332211);
    const std::string packages =
        package_cache(package_entry(7, section("a", text("t", "xy")) + end_of_record, 0x10, &token), packages_v40);
    const std::string app_record = section("appinfo", text("name", "x")) + end_of_record;
    const std::string hashed = app_cache(app_entry(7, app_record, {}, true), apps_v28);
    // Names at 0, 1, 2; the record ends at 107, the string table starts at 111, its texts at 115.
    const std::vector<std::string> names = {"appinfo", "common", "name"};
    const std::string game = section_at(0, section_at(1, text_at(2, "Game"))) + end_of_record;
    const std::string table = app_cache_with_table(app_entry(70, game, {}, true), names);
};

TEST(BinvdfNewerLayouts, cut_file_that_fits_neither_layout_reports_the_newer_layouts_offset)
{
    const newer_files files;
    struct cut_case {
        const std::string& bytes;
        bool packages;
        std::size_t cut;
        std::string message;
    };
    const std::vector<cut_case> cases = {
        {files.packages, true, 40, "at offset 36: file ends inside the token of package 7"},
        {files.packages, true, 44, "at offset 44: file ends where a type byte is expected in package 7"},
        {files.packages, true, 46, "at offset 45: file ends inside a text of package 7"},
        {files.packages, true, 55, "at offset 55: file ends before the end of the package list"},
        {files.hashed, false, 60, "at offset 56: file ends inside the hash of the record of app 7"},
        {files.hashed, false, 76, "at offset 76: file ends where a type byte is expected in app 7"},
        {files.hashed, false, 78, "at offset 77: file ends inside a text of app 7"},
        {files.hashed, false, 97, "at offset 95: file ends inside an app ID"},
        {files.table, false, 113, "at offset 111: file ends inside the string table's count"},
        {files.table, false, 134, "at offset 130: file ends inside a text"},
    };
    for (const cut_case& cut : cases) {
        SCOPED_TRACE("cut at " + std::to_string(cut.cut) + (cut.packages ? " of packages" : " of apps"));
        const failure failed = failure_of(cut.bytes.substr(0, cut.cut), cut.packages);
        EXPECT_EQ(failed.message, cut.message);
        // The older read's unknown type byte is not shown either.
        EXPECT_EQ(failed.diagnostics, "");
    }
}

TEST(BinvdfNewerLayouts, faulty_file_that_fits_neither_layout_reports_the_newer_layouts_fault)
{
    const newer_files files;
    std::string table_past_end = files.table;
    table_past_end.replace(8, 8, u64le(files.table.size() + 1));
    std::string count_too_large = files.table;
    count_too_large.replace(111, 4, u32le(1000));
    const std::string index_out_of_range = app_cache_with_table(
        app_entry(70, section_at(0, section_at(1, text_at(3, "Game"))) + end_of_record, {}, true), files.names);
    const std::string app_into_table = app_cache_with_table(app_entry(70, files.game, {}, true, 3), files.names, false);
    struct fault_case {
        std::string bytes;
        binvdf::id_set limit;
        std::string message;
    };
    const std::vector<fault_case> cases = {
        {app_cache(app_entry(7, files.app_record, {}, true, 1), apps_v28),
         {},
         "at offset 95: app 7 ends here, but its size puts its end at offset 96"},
        {table_past_end, {}, "at offset 8: the string table's offset 136 lies past the end of the file"},
        {count_too_large, {}, "at offset 111: the string table's count 1000 is larger than the table"},
        {index_out_of_range, {}, "at offset 95: name index 3 is out of range (the string table has 3 names)"},
        {app_into_table, {}, "at offset 107: app 70 ends here, but its size puts its end at offset 110"},
        {app_into_table,
         {1},
         "at offset 24: app list ends at the string table inside app 70, whose size reaches past it"},
    };
    for (const fault_case& fault : cases) {
        SCOPED_TRACE(fault.message);
        EXPECT_EQ(failure_of(fault.bytes, false, fault.limit).message, fault.message);
    }

    // The diagnostics printed are those of the newer read, whose failure is reported.
    const std::string unknown_type =
        package_cache(package_entry(7, "\x03" + cstr("bad") + end_of_record, 0x10, &files.token), packages_v40);
    const failure failed = failure_of(unknown_type, true);
    EXPECT_EQ(failed.message, "at offset 44: unknown type byte b'\\x03' of the entry 'bad'");
    EXPECT_EQ(failed.diagnostics, "unknown\t b'\\x03' bad\nb'\\x08\\xff\\xff\\xff\\xff'\n");
}

TEST(BinvdfRealCaches, app_cache_of_the_older_layout)
{
    const std::map<std::uint32_t, std::string> names = {
        {7, "Steam Client"},
        {8, "winui2"},
        {70, "Half-Life"},
        {90, "Half-Life Dedicated Server"},
        {760, "Steam Screenshots"},
        {761, "Steam Cloud - Videos"},
        {764, "Steam Cloud - User Logs"},
        {765, "Greenlight"},
        {766, "Steam Workshop"},
        {767, "Steam Artwork"},
    };
    std::ostringstream diagnostics;
    const auto cache = binvdf::parseappinfo(real_file("appinfo_v27.vdf"), {}, diagnostics);
    EXPECT_EQ(cache.version, "0x7564427");
    EXPECT_EQ(app_names(cache), names);
    EXPECT_FALSE(cache.apps.at(70).find("binary_sha1"));

    const auto limited = binvdf::parseappinfo(real_file("appinfo_v27.vdf"), {70, 12345}, diagnostics);
    EXPECT_EQ(app_names(limited), (std::map<std::uint32_t, std::string>{{70, "Half-Life"}}));
    EXPECT_EQ(diagnostics.str(), "");
}

TEST(BinvdfRealCaches, app_cache_with_a_string_table)
{
    const std::map<std::uint32_t, std::string> names = {
        {5, ""},
        {7, "Steam Client"},
        {8, "winui2"},
        {70, "Half-Life"},
        {90, "Half-Life Dedicated Server"},
        {205, "Source Dedicated Server"},
        {211, "Source SDK"},
        {215, "Source SDK Base 2006"},
        {218, "Source SDK Base 2007"},
        {219, "Half-Life 2: Demo"},
    };
    std::ostringstream diagnostics;
    const auto cache = binvdf::parseappinfo(real_file("appinfo_v29.vdf"), {}, diagnostics);
    EXPECT_EQ(cache.version, "0x7564429");
    EXPECT_EQ(app_names(cache), names);
    EXPECT_EQ(cache.apps.at(5).at("binary_sha1").as_text().size(), 40u);

    const auto limited = binvdf::parseappinfo(real_file("appinfo_v29.vdf"), {219, 70}, diagnostics);
    EXPECT_EQ(app_names(limited),
              (std::map<std::uint32_t, std::string>{{70, "Half-Life"}, {219, "Half-Life 2: Demo"}}));
    EXPECT_EQ(diagnostics.str(), "");
}

TEST(BinvdfRealCaches, older_app_layout_under_a_newer_version)
{
    // A read by ID fails in the newer layout and is read again in the older one; a search by
    // name, with no app asked for by ID, is too.
    std::ostringstream diagnostics;
    const auto by_id = binvdf::parseappinfo(real_file("appinfo_v27_as_v28.vdf"), {70}, diagnostics);
    EXPECT_EQ(by_id.version, "0x7564428");
    EXPECT_EQ(app_names(by_id), (std::map<std::uint32_t, std::string>{{70, "Half-Life"}}));
    EXPECT_FALSE(by_id.apps.at(70).find("binary_sha1"));
    const auto all = [](std::string_view) { return true; };
    const auto search = binvdf::find_apps(real_file("appinfo_v27_as_v28.vdf"), {}, all, diagnostics);
    const auto older = binvdf::find_apps(real_file("appinfo_v27.vdf"), {}, all, diagnostics);
    std::vector<std::string> found;
    for (const binvdf::app_label& app : search.named)
        found.push_back(std::to_string(app.id) + " " + app.name);
    std::vector<std::string> expected;
    for (const binvdf::app_label& app : older.named)
        expected.push_back(std::to_string(app.id) + " " + app.name);
    EXPECT_EQ(found, expected);
    EXPECT_EQ(found.size(), 10u);
    EXPECT_EQ(diagnostics.str(), "");
}

TEST(BinvdfRealCaches, app_cache_that_fits_no_layout)
{
    // Its apps lack the first of the fixed fields. Under its own version and under each of the
    // others, every app fails a read by ID, and a search by name fails as the read of the
    // first app does.
    const std::string bytes = read_file_bytes(real_file("appinfo_v26.vdf"));
    for (const std::uint32_t version : {0x07564426u, apps_v27, apps_v28, apps_v29}) {
        SCOPED_TRACE(version);
        const std::string cache = u32le(version) + bytes.substr(4);
        for (const std::uint32_t app : {7, 8, 70, 90, 760, 761, 764, 765, 766, 767})
            EXPECT_FALSE(failure_of(cache, false, {app}).message.empty()) << app;
        const failure first_app = failure_of(cache, false, {7});
        const cache_file file(cache);
        std::ostringstream diagnostics;
        try {
            binvdf::find_apps(
                file.path(), {}, [](std::string_view) { return false; }, diagnostics);
            ADD_FAILURE() << "no format_error";
        } catch (const format_error& error) {
            EXPECT_EQ(error.what(), file.path() + ": " + first_app.message);
        }
        EXPECT_EQ(diagnostics.str(), first_app.diagnostics);
    }
}

TEST(BinvdfRealCaches, package_caches_of_both_layouts_agree)
{
    std::ostringstream diagnostics;
    const auto older = binvdf::parsepkginfo(real_file("packageinfo_v39.vdf"), {}, diagnostics);
    const auto newer = binvdf::parsepkginfo(real_file("packageinfo_v40.vdf"), {}, diagnostics);
    EXPECT_EQ(diagnostics.str(), "");
    EXPECT_EQ(older.version, "0x6565527");
    EXPECT_EQ(newer.version, "0x6565528");
    EXPECT_EQ(older.pkgs.size(), 89u);

    const auto older_apps = package_apps(older);
    EXPECT_EQ(older_apps, package_apps(newer));
    std::size_t total = 0;
    for (const auto& [id, apps] : older_apps) {
        EXPECT_FALSE(apps.empty()) << "package " << id;
        total += apps.size();
    }
    EXPECT_EQ(total, 339u);
    EXPECT_EQ(older_apps.at(17250), (std::vector<std::uint64_t>{570, 575, 313250, 318940, 503590}));
    for (const auto& [id, package] : newer.pkgs)
        EXPECT_TRUE(package.find_integer("token")) << "package " << id;
    EXPECT_FALSE(older.pkgs.at(0).find("token"));
}
