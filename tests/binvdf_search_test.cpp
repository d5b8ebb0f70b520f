// The search of the app cache by name: in one pass, the apps whose names a filter takes, each as
// the whole parse labels it, beside the apps asked for by ID as parseappinfo gives them. And the
// listing of every app's label, which looks into each app only as far as its name and type.
#include "binvdf/binvdf.h"
#include "binvdf_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

using namespace binvdf_bytes;

namespace {

// Takes the names that hold `part`.
binvdf::name_filter holding(const std::string& part)
{
    return [part](std::string_view name) { return name.find(part) != std::string_view::npos; };
}

struct outcome {
    std::map<std::uint32_t, std::string> wanted;  // app ID to its name, or "-" for none
    std::vector<std::string> named;               // "ID name / type"
    std::string error;
    std::string diagnostics;
};

bool operator==(const outcome& a, const outcome& b)
{
    return a.wanted == b.wanted && a.named == b.named && a.error == b.error && a.diagnostics == b.diagnostics;
}

std::ostream& operator<<(std::ostream& out, const outcome& result)
{
    out << "wanted:";
    for (const auto& [id, name] : result.wanted)
        out << " " << id << "=" << name;
    out << "\nnamed:";
    for (const std::string& app : result.named)
        out << " [" << app << "]";
    return out << "\nerror: " << result.error << "\ndiagnostics: " << result.diagnostics;
}

std::string shown(const binvdf::app_label& label)
{
    return std::to_string(label.id) + " " + label.name + " / " + label.type;
}

std::map<std::uint32_t, std::string> names_of(const binvdf::app_cache& cache)
{
    std::map<std::uint32_t, std::string> names;
    for (const auto& [id, app] : cache.apps) {
        const auto label = binvdf::label_of(id, app);
        names[id] = label ? label->name : "-";
    }
    return names;
}

outcome find_by_name(const std::string& path, const binvdf::id_set& limit, const std::string& part)
{
    outcome result;
    std::ostringstream printed;
    try {
        const binvdf::app_search found = binvdf::find_apps(path, limit, holding(part), printed);
        result.wanted = names_of(found.wanted);
        for (const binvdf::app_label& label : found.named)
            result.named.push_back(shown(label));
    } catch (const format_error& error) {
        result.error = error.what();
    }
    result.diagnostics = printed.str();
    return result;
}

// The same from whole parses: every app labelled, and the wanted ones read alone. `also` are the
// apps that the search reads as if they were wanted, for the failure.
outcome whole_parses(const std::string& path, const binvdf::id_set& limit, const std::string& part,
                     const binvdf::id_set& also = {})
{
    outcome result;
    std::ostringstream printed;
    try {
        // An empty limit is no limit for parseappinfo, and no app for the search.
        binvdf::id_set read_whole = limit;
        read_whole.insert(also.begin(), also.end());
        if (!read_whole.empty())
            binvdf::parseappinfo(path, read_whole, printed);
        const binvdf::app_cache all = binvdf::parseappinfo(path, {}, printed);
        for (const auto& [id, app] : all.apps) {
            const auto label = binvdf::label_of(id, app);
            if (label && label->name.find(part) != std::string::npos)
                result.named.push_back(shown(*label));
        }
        if (!limit.empty())
            result.wanted = names_of(binvdf::parseappinfo(path, limit, printed));
    } catch (const format_error& error) {
        result.error = error.what();
    }
    result.diagnostics = printed.str();
    return result;
}

// How parseappinfo fails with `limit`, or nothing.
std::string error_of_read(const std::string& path, const binvdf::id_set& limit)
{
    std::ostringstream printed;
    try {
        binvdf::parseappinfo(path, limit, printed);
    } catch (const format_error& error) {
        return error.what();
    }
    return "";
}

std::string app(std::uint32_t id, const std::string& common, bool hashed = false)
{
    return app_entry(id, section("appinfo", int32("appid", id) + section("common", common)) + end_of_record, {},
                     hashed);
}

std::string named(std::uint32_t id, const std::string& name, const std::string& type = "Game", bool hashed = false)
{
    return app(id, text("name", name) + text("type", type) + text("oslist", "windows"), hashed);
}

// What list_apps gives: every app ID, and "ID name / type" for each named app.
struct listing {
    std::vector<std::uint32_t> ids;
    std::vector<std::string> named;
    std::string error;
    std::string diagnostics;

    bool operator==(const listing& other) const
    {
        return ids == other.ids && named == other.named && error == other.error && diagnostics == other.diagnostics;
    }
};

std::ostream& operator<<(std::ostream& out, const listing& result)
{
    out << "ids:";
    for (const std::uint32_t id : result.ids)
        out << " " << id;
    out << "\nnamed:";
    for (const std::string& app : result.named)
        out << " [" << app << "]";
    return out << "\nerror: " << result.error << "\ndiagnostics: " << result.diagnostics;
}

listing list_apps(const std::string& path)
{
    listing result;
    std::ostringstream printed;
    try {
        const binvdf::app_listing found = binvdf::list_apps(path, printed);
        result.ids = found.ids;
        for (std::size_t i = 0; i < found.named.size(); ++i)
            result.named.push_back(std::to_string(found.named[i]) + " " + std::string(found.name(i)) + " / " +
                                   std::string(found.type(i)));
    } catch (const format_error& error) {
        result.error = error.what();
    }
    result.diagnostics = printed.str();
    return result;
}

// The same from the whole parse, which reads every app whole.
listing listed_by_whole_parse(const std::string& path)
{
    listing result;
    std::ostringstream printed;
    try {
        for (const auto& [id, app] : binvdf::parseappinfo(path, {}, printed).apps) {
            result.ids.push_back(id);
            if (const auto label = binvdf::label_of(id, app))
                result.named.push_back(shown(*label));
        }
    } catch (const format_error& error) {
        result.error = error.what();
    }
    result.diagnostics = printed.str();
    return result;
}

std::string real_file(const std::string& name)
{
    const char* data = std::getenv("ZEL_TEST_DATA");
    const std::filesystem::path directory =
        data ? std::filesystem::path(data) : std::filesystem::path(__FILE__).parent_path() / "data";
    return (directory / "binvdf" / name).string();
}

}  // namespace

TEST(binvdf_search, finds_the_names_that_the_whole_parse_gives)
{
    // Names as the parser keeps them: Latin-1 and UTF-8, a number, a record, missing parts, a
    // later appinfo, common or type that replaces the earlier one, an ID given twice.
    const std::string apps =
        named(10, "Half-Life") + named(20, "Half-Life 2", "Game") + named(30, "Half-Life 2: Soundtrack", "Music") +
        named(40, "Caf\xE9 Half") + named(50, "Caf\xC3\xA9 Half") +
        app(60, int32("name", 1234) + text("type", "Game")) +
        app(70, section("name", text("x", "Half")) + text("type", "Game")) + app(80, text("type", "Game")) +
        app_entry(90, section("appinfo", text("x", "Half")) + end_of_record) +
        app_entry(100, section("appinfo", section("common", text("name", "Half A"))) +
                           section("appinfo", section("common", text("name", "Half B"))) + end_of_record) +
        app_entry(110, section("appinfo", section("common", text("name", "Half C"))) + text("appinfo", "x") +
                           end_of_record) +
        app_entry(120, section("appinfo", section("common", text("name", "Half D") + text("type", "DLC")) +
                                              section("common", text("name", "Half E"))) +
                           end_of_record) +
        app(130, text("name", "Half F") + text("type", "DLC") + section("type", "")) + named(140, "Half G") +
        named(150, "Other") + named(140, "Half H", "Tool") + named(20, "Half-Life 2 Again");
    for (const std::uint32_t version : {apps_v27, apps_v28}) {
        SCOPED_TRACE(version);
        std::string entries = apps;
        if (version == apps_v28) {
            // The same apps with the hash of the newer layout.
            entries = named(10, "Half-Life", "Game", true) + named(20, "Half-Life 2", "Game", true) +
                      named(40, "Caf\xE9 Half", "Game", true) +
                      app(60, int32("name", 1234) + text("type", "Game"), true) + named(140, "Half G", "Game", true) +
                      named(140, "Half H", "Tool", true) + named(150, "Other", "Game", true);
        }
        const cache_file file(app_cache(entries, version));
        for (const std::string part : {"Half", "Life 2", "Caf\xC3\xA9", "123", "nothing", ""}) {
            for (const binvdf::id_set& limit : {binvdf::id_set{}, binvdf::id_set{20, 150, 999}}) {
                const outcome found = find_by_name(file.path(), limit, part);
                EXPECT_EQ(found, whole_parses(file.path(), limit, part)) << "part '" << part << "'";
                EXPECT_EQ(found.error, "");
            }
        }
    }
}

TEST(binvdf_search, finds_names_in_a_string_table)
{
    const std::vector<std::string> names = {"appinfo", "common", "name", "type", "appid", "caf\xE9", "oslist"};
    const auto table_app = [](std::uint32_t id, const std::string& common) {
        return app_entry(id, section_at(0, int32_at(4, id) + section_at(1, common)) + end_of_record, {}, true);
    };
    const std::string entries =
        table_app(70, text_at(6, "windows") + text_at(2, "Half-Life") + text_at(3, "Game") + text_at(5, "x")) +
        table_app(80, text_at(2, "Caf\xE9") + text_at(3, "DLC")) + table_app(90, int32_at(2, 7) + text_at(3, "Game")) +
        table_app(100, section_at(2, "") + text_at(3, "Game"));
    for (const bool terminator : {true, false}) {
        const cache_file file(app_cache_with_table(entries, names, terminator));
        for (const std::string part : {"Half", "Caf\xC3\xA9", "7", ""}) {
            const outcome found = find_by_name(file.path(), {90}, part);
            EXPECT_EQ(found, whole_parses(file.path(), {90}, part)) << part;
        }
        EXPECT_EQ(find_by_name(file.path(), {}, "").named,
                  (std::vector<std::string>{"70 Half-Life / Game", "80 Caf\xC3\xA9 / DLC", "90 7 / Game"}));
    }
}

TEST(binvdf_search, an_app_whose_name_is_taken_is_checked_whole)
{
    // Faults after the name: in an app the search takes, they fail the read as in a wanted app;
    // in one it does not take, they go unnoticed, as in an app that is passed over.
    std::string nested_64 = int32("v", 1);
    for (int i = 0; i < 62; ++i)
        nested_64 = section("a", nested_64);
    const struct {
        const char* what;
        std::string common;
        int size_error;
    } faults[] = {
        {"unknown type byte", text("name", "Half") + "\x03" + cstr("odd") + "1234", 0},
        {"records nested too deep", text("name", "Half") + nested_64, 0},
        {"size one byte short", text("name", "Half"), -1},
        {"size one byte long", text("name", "Half"), 1},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.what);
        const std::string faulty = app_entry(20, section("appinfo", section("common", fault.common)) + end_of_record,
                                             {}, false, fault.size_error);
        const cache_file file(app_cache(named(10, "Half-Life") + faulty + named(30, "Other")));
        const outcome taken = find_by_name(file.path(), {}, "Half");
        EXPECT_NE(taken.error, "");
        EXPECT_EQ(taken, whole_parses(file.path(), {}, "Half", {20}));
        // A wrong size leads the read of the list astray, as when the app is passed over.
        const outcome passed = find_by_name(file.path(), {30}, "Other");
        EXPECT_EQ(passed.error, error_of_read(file.path(), {30}));
        if (fault.size_error == 0) {
            EXPECT_EQ(passed.named, (std::vector<std::string>{"30 Other / Game"})) << passed;
        }
    }
}

TEST(binvdf_search, an_app_that_does_not_fit_as_far_as_its_name_fails_the_search)
{
    // Bytes that do not fit the layout before the name, or a record without a name that does
    // not end where the size says: the search fails as a read of that app by ID does, and no
    // other layout has been tried for this version.
    const std::string common = section("common", text("type", "Game"));
    const struct {
        const char* what;
        std::string record;
        int size_error;
    } faults[] = {
        {"unknown type byte before the name",
         section("appinfo", "\x03" + cstr("odd") + "1234" + section("common", text("name", "Half"))) + end_of_record,
         0},
        {"no name, size one byte short", section("appinfo", common) + end_of_record, -1},
        {"no name, size one byte long", section("appinfo", common) + end_of_record, 1},
        {"size smaller than the fields before the record", section("appinfo", common) + end_of_record, -40},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.what);
        const cache_file file(
            app_cache(named(10, "Half-Life") + app_entry(20, fault.record, {}, false, fault.size_error)));
        for (const std::string part : {"Half", "nothing"}) {
            const outcome found = find_by_name(file.path(), {}, part);
            EXPECT_NE(found.error, "");
            EXPECT_EQ(found, whole_parses(file.path(), {}, part, {20}));
        }
    }
}

TEST(binvdf_search, the_older_layout_under_a_newer_version_is_read_for_names_as_for_ids)
{
    // The newer layout's record starts 20 bytes into each of these records, at a record named
    // common: it reads whole without a name, one byte short of the app's end.
    const std::string entries = named(10, "Half-Life") + named(20, "Other") + named(30, "Half-Life 2");
    const cache_file older(app_cache(entries));
    const cache_file newer(app_cache(entries, apps_v28));
    for (const std::string part : {"Half", "nothing"})
        EXPECT_EQ(find_by_name(newer.path(), {20}, part), find_by_name(older.path(), {20}, part)) << part;

    // When both layouts fail, the fault reported is that of the older one, which read more of
    // the apps, as far as their names, before it failed: here it takes none of them.
    const std::string faulty = entries + app(40, "\x03" + cstr("odd") + "1234" + text("name", "Half"));
    const cache_file faulty_older(app_cache(faulty));
    const cache_file faulty_newer(app_cache(faulty, apps_v28));
    const outcome found = find_by_name(faulty_newer.path(), {}, "nothing");
    EXPECT_EQ(found.error.substr(faulty_newer.path().size()),
              error_of_read(faulty_older.path(), {40}).substr(faulty_older.path().size()));
    EXPECT_EQ(found.diagnostics, find_by_name(faulty_older.path(), {}, "nothing").diagnostics);
    EXPECT_NE(found.diagnostics, "");
}

TEST(binvdf_search, fails_as_a_read_of_the_apps_it_reads_at_every_cut)
{
    const std::string bytes = app_cache(named(10, "Half-Life") + named(20, "Other") + named(30, "Half-Life 2"));
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        const cache_file file(bytes.substr(0, cut));
        const outcome found = find_by_name(file.path(), {20}, "Half");
        // An app cut before its name is passed over; one cut after it is read as a wanted one.
        const outcome passed_over = whole_parses(file.path(), {20}, "Half");
        const outcome read_whole = whole_parses(file.path(), {20}, "Half", {10, 30});
        EXPECT_TRUE(found.error == passed_over.error || found.error == read_whole.error)
            << "cut at " << cut << ": " << found.error;
        EXPECT_NE(found.error, "") << "cut at " << cut;
    }
}

TEST(binvdf_search, apps_that_cross_the_read_blocks)
{
    // Records longer than a read block, names that end just past one, and many apps.
    std::string entries = named(5, "Half " + std::string(600'000, 'x'));
    std::vector<std::string> expected = {"5 Half " + std::string(600'000, 'x') + " / Game"};
    for (std::uint32_t id = 10; id < 20'000; id += 10) {
        const bool half = id % 1000 == 0;
        entries += named(id, (half ? "Half " : "Whole ") + std::string(id % 97, 'n'));
        if (half)
            expected.push_back(std::to_string(id) + " Half " + std::string(id % 97, 'n') + " / Game");
    }
    const cache_file file(app_cache(entries));
    const outcome found = find_by_name(file.path(), {}, "Half");
    EXPECT_EQ(found.error, "");
    EXPECT_EQ(found.named, expected);
}

TEST(binvdf_listing, labels_every_app_as_the_whole_parse_does)
{
    // Latin-1 and UTF-8, a number, a name that is a record, no name, no common, the type before
    // the name or missing, and IDs out of order and given twice.
    const std::string apps =
        named(30, "Half-Life 2: Soundtrack", "Music") + named(10, "Half-Life") + named(40, "Caf\xE9 Half") +
        named(50, "Caf\xC3\xA9 Half", "DLC") + app(60, int32("name", 1234) + text("type", "Game")) +
        app(70, section("name", text("x", "Half")) + text("type", "Game")) + app(80, text("type", "Game")) +
        app_entry(90, section("appinfo", int32("public_only", 1)) + end_of_record) +
        app(100, text("type", "Tool") + text("name", "Half A")) + app(110, text("name", "Half B")) +
        app_entry(120,
                  section("appinfo", section("common", text("name", "Half C")) + section("x", text("type", "DLC"))) +
                      end_of_record) +
        named(140, "Half G") + named(150, "Other") + named(140, "Half H", "Tool") + named(10, "Half-Life Again") +
        app(150, text("type", "Game"));
    for (const std::uint32_t version : {apps_v27, apps_v28}) {
        SCOPED_TRACE(version);
        std::string entries = apps;
        if (version == apps_v28)
            entries = named(10, "Half-Life", "Game", true) + app(20, text("type", "Game"), true) +
                      named(40, "Caf\xE9 Half", "DLC", true) + named(10, "Again", "Tool", true);
        const cache_file file(app_cache(entries, version));
        const listing found = list_apps(file.path());
        EXPECT_EQ(found.error, "");
        EXPECT_EQ(found, listed_by_whole_parse(file.path()));
    }

    const std::vector<std::string> names = {"appinfo", "common", "name", "type", "appid", "caf\xE9"};
    const auto table_app = [](std::uint32_t id, const std::string& common) {
        return app_entry(id, section_at(0, int32_at(4, id) + section_at(1, common)) + end_of_record, {}, true);
    };
    const cache_file table(app_cache_with_table(table_app(70, text_at(2, "Half-Life") + text_at(3, "Game")) +
                                                    table_app(80, text_at(3, "DLC") + text_at(2, "Caf\xE9")) +
                                                    table_app(90, text_at(3, "x")),
                                                names));
    EXPECT_EQ(list_apps(table.path()), listed_by_whole_parse(table.path()));
    EXPECT_EQ(list_apps(table.path()).named, (std::vector<std::string>{"70 Half-Life / Game", "80 Caf\xC3\xA9 / DLC"}));
}

TEST(binvdf_listing, labels_the_apps_of_real_caches_as_the_whole_parse_does)
{
    for (const char* name : {"appinfo_v27.vdf", "appinfo_v27_as_v28.vdf", "appinfo_v29.vdf"}) {
        const listing found = list_apps(real_file(name));
        EXPECT_EQ(found.error, "") << name;
        EXPECT_FALSE(found.named.empty()) << name;
        EXPECT_EQ(found, listed_by_whole_parse(real_file(name))) << name;
    }
}

TEST(binvdf_listing, looks_into_each_app_as_far_as_its_name_and_type)
{
    // What comes after the name and the type, or after the common record that holds the name
    // when it has no type, goes unnoticed: faults, and later entries that would replace them.
    const struct {
        const char* what;
        std::string record;
        std::string label;
    } cases[] = {
        {"an unknown type byte after the type",
         section("appinfo",
                 section("common", text("name", "Half") + text("type", "DLC") + "\x03" + cstr("odd") + "1234")) +
             end_of_record,
         "20 Half / DLC"},
        {"a later type that is a record",
         section("appinfo", section("common", text("name", "Half") + text("type", "DLC") + section("type", ""))) +
             end_of_record,
         "20 Half / DLC"},
        {"a later common",
         section("appinfo", section("common", text("name", "Half")) + section("common", text("name", "Whole"))) +
             end_of_record,
         "20 Half / "},
        {"a later appinfo",
         section("appinfo", section("common", text("name", "Half"))) + text("appinfo", "x") + end_of_record,
         "20 Half / "},
    };
    for (const auto& test : cases) {
        const cache_file file(app_cache(named(10, "Other") + app_entry(20, test.record)));
        const listing found = list_apps(file.path());
        EXPECT_EQ(found.error, "") << test.what;
        EXPECT_EQ(found.named, (std::vector<std::string>{"10 Other / Game", test.label})) << test.what;
    }
}

TEST(binvdf_listing, an_app_that_does_not_fit_as_far_as_its_type_fails_the_listing)
{
    // As the parse of that app by ID fails: a fault before the name or between the name and the
    // type, a record without a name that does not end where its size says.
    const struct {
        const char* what;
        std::string record;
        int size_error;
    } faults[] = {
        {"unknown type byte before the name",
         section("appinfo", "\x03" + cstr("odd") + "1234" + section("common", text("name", "Half"))) + end_of_record,
         0},
        {"unknown type byte between the name and the type",
         section("appinfo",
                 section("common", text("name", "Half") + "\x03" + cstr("odd") + "1234" + text("type", "Game"))) +
             end_of_record,
         0},
        {"no name, size one byte short", section("appinfo", section("common", text("type", "Game"))) + end_of_record,
         -1},
        {"size smaller than the fields before the record", section("appinfo", "") + end_of_record, -40},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.what);
        const cache_file file(
            app_cache(named(10, "Half-Life") + app_entry(20, fault.record, {}, false, fault.size_error)));
        const listing found = list_apps(file.path());
        EXPECT_NE(found.error, "");
        EXPECT_EQ(found.error, error_of_read(file.path(), {20}));
    }
}

TEST(binvdf_listing, fails_at_every_cut_as_a_read_that_passes_over_every_app)
{
    const std::string bytes = app_cache(named(10, "Half-Life") + app(20, text("type", "Game")) + named(30, "Other"));
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        const cache_file file(bytes.substr(0, cut));
        const listing found = list_apps(file.path());
        EXPECT_NE(found.error, "") << "cut at " << cut;
        EXPECT_EQ(found.error, error_of_read(file.path(), {999})) << "cut at " << cut;
    }
}
