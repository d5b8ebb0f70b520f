// The source report end to end: licence lists, the binary caches and the report's lines.
#include "binvdf_bytes.h"
#include "source_caches.h"
#include "support/zel_test.h"

#include "files/files.h"

#include <gtest/gtest.h>

using namespace zel_test;
using namespace source_caches;
namespace bytes = binvdf_bytes;

namespace {

class SourceReport : public worked_example {
protected:
    SourceReport() { apps({{500, "Example Game"}, {700, "Third Game"}}); }

    // Runs -f with each list as one occurrence; the report, after checking a clean exit.
    std::string report(const std::vector<std::vector<std::string>>& occurrences)
    {
        std::vector<std::string> arguments;
        for (const auto& values : occurrences) {
            arguments.push_back("-f");
            arguments.insert(arguments.end(), values.begin(), values.end());
        }
        const run_result result = tree.run(arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        return result.out;
    }
};

const std::string lender_a = "  on     1   Lender A               101   \n";
const std::string lender_b = "  off    2   Lender B               202   \n";
const std::string lender_c = "  on     3   Lender C               303   \n";

}  // namespace

TEST_F(SourceReport, worked_example)
{
    EXPECT_EQ(report({{"500", "700"}, {"999"}}), "\n"
                                                 "sources for app 500 (Example Game):\n"
                                                 " package     12:\n"
                                                 "  on     1   Lender A               101   \n"
                                                 " package     34:\n"
                                                 "  on     1   Lender A               101   \n"
                                                 "  off    2   Lender B               202   \n"
                                                 "\n"
                                                 "sources for app 700 (Third Game):\n"
                                                 " none\n"
                                                 "\n"
                                                 "unknown app 999\n");
}

TEST_F(SourceReport, a_report_beside_a_run_holding_the_lock_reads_at_once_and_writes_nothing)
{
    // The settings lack the name cache: a run with the lock would save it.
    const std::string settings_before = read_file(tree.settings());
    const auto modified_before = fs::last_write_time(tree.settings());
    files::directory_lock window;
    ASSERT_TRUE(window.acquire(tree.work().string(), std::chrono::milliseconds(0)));
    const run_result result = tree.run({"-f", "700"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "sources for app 700 (Third Game):\n none\n");
    EXPECT_EQ(result.err, "zel-select: another zel-select run, perhaps its window, holds these files (" +
                              fs::canonical(tree.work()).string() +
                              "); reading them as they are, without saving zel-settings.json\n");
    EXPECT_EQ(read_file(tree.settings()), settings_before);
    EXPECT_EQ(fs::last_write_time(tree.settings()), modified_before);
}

TEST_F(SourceReport, one_target_has_no_empty_line)
{
    apps({{600, "Fourth Game"}});
    EXPECT_EQ(report({{"600"}}), "sources for app 600 (Fourth Game):\n package     56:\n" + lender_c);
}

TEST_F(SourceReport, repeated_targets_are_reported_each_time)
{
    const std::string part = "\nsources for app 700 (Third Game):\n none\n";
    EXPECT_EQ(report({{"700", "700"}}), part + part);
    EXPECT_EQ(report({{"700"}, {"700"}}), part + part);
}

TEST_F(SourceReport, targets_are_whole_numbers_written_as_converted)
{
    apps({{440, "Leading Zeros"}, {500, "Example Game"}});
    EXPECT_EQ(report({{"0", "-5", "0440", " +500 ", "-0"}}),
              "\nunknown app 0\n"
              "\nunknown app -5\n"
              "\nsources for app 440 (Leading Zeros):\n none\n"
              "\nsources for app 500 (Example Game):\n package     12:\n" +
                  lender_a + " package     34:\n" + lender_a + lender_b + "\nunknown app 0\n");
    EXPECT_EQ(report({{"4294967796", "-9223372036854775808"}}),
              "\nunknown app 4294967796\n\nunknown app -9223372036854775808\n");
}

TEST_F(SourceReport, long_package_id_is_written_whole)
{
    licences("303", {"1234567"});
    packages({{1234567, {500}}, {123456, {500}}});
    licences("202", {"123456"});
    EXPECT_EQ(report({{"500"}}),
              "sources for app 500 (Example Game):\n package 123456:\n" + lender_b + " package 1234567:\n" + lender_c);
}

TEST_F(SourceReport, licence_lists_that_cannot_be_used_give_what_came_before)
{
    // 101 has no licence list; 202 names a package after a key that is no number; 303 names a
    // package that the cache lacks, whole numbers that are no package IDs, and a package without apps.
    fs::remove_all(tree.data() / "userdata" / "101");
    licences("202", {"12", "abc", "34"});
    licences("303", {"77", "-4", "99999999999999999999999", "56", "34"});
    packages({{12, {500}}, {34, {500}}, {56, {}}});
    EXPECT_EQ(report({{"500"}}),
              "sources for app 500 (Example Game):\n package     12:\n" + lender_b + " package     34:\n" + lender_c);
}

TEST_F(SourceReport, licence_lists_are_read_as_steams_text_format_allows)
{
    // Lender C's list in the forms the text format allows, and broken: which of packages 12 and
    // 34 (both grant app 500) it gives C. A list the document reader refuses gives nothing.
    const auto listed = [](const std::string& licences) {
        return "\"UserLocalConfigStore\"\n{\n\t\"Licenses\"\n\t{\n" + licences + "\t}\n}\n";
    };
    std::string deep_256;
    std::string deep_257;
    for (int i = 0; i < 256; ++i)
        deep_256 = "\"n\" { " + deep_256 + "} ";
    deep_257 = "\"n\" { " + deep_256 + "} ";
    const struct {
        const char* what;
        std::string text;
        bool holds_12;
        bool holds_34;
    } cases[] = {
        {"keys in other cases, unquoted tokens, comments and conditions",
         "// licences\nuserlocalconfigstore\n{\n\tLICENSES [$WIN32]\n\t{\n\t\t12 { TimeCreated 1 } // twelve\n"
         "\t\t\"34\"\t\"x\" [$OSX]\n\t}\n}\n",
         true, true},
        {"keys with escapes and blanks", listed("\"\\n12\" {}\n\" \\t34 \" {}\n"), true, true},
        {"a byte order mark", "\xEF\xBB\xBF" + listed("\"12\" {}\n"), true, false},
        {"a key that is no whole number ends the list", listed("\"12\" {}\n\"1\\\"2\" {}\n\"34\" {}\n"), true, false},
        {"whole numbers that are no package IDs are passed over", listed("\"-4\" {}\n\"99999999999\" {}\n\"34\" {}\n"),
         false, true},
        {"the last store counts", listed("\"12\" {}\n") + "\"UserLocalConfigStore\" { \"licenses\" { \"34\" {} } }",
         false, true},
        {"the last Licenses in the last store counts",
         "\"UserLocalConfigStore\" { \"Licenses\" { \"12\" {} } \"licenses\" { \"34\" {} } }", false, true},
        {"a later Licenses that is a plain value",
         "\"UserLocalConfigStore\" { \"Licenses\" { \"12\" {} } \"Licenses\" x }", false, false},
        {"Licenses outside the store",
         "\"Licenses\" { \"12\" {} } \"UserLocalConfigStore\" { \"x\" { \"Licenses\" { \"34\" {} } } }", false, false},
        {"sections nested 256 deep", listed("\"12\" {}\n") + deep_256, true, false},
        {"sections nested 257 deep", listed("\"12\" {}\n") + deep_257, false, false},
        {"a quote not closed", listed("\"12\" {}\n\"34 {}\n"), false, false},
        {"a section not closed", listed("\"12\" {\n"), false, false},
        {"a closing brace too many", listed("\"12\" {}\n") + "}\n", false, false},
        {"a brace without a key", listed("\"12\" {}\n{ }\n"), false, false},
        {"a key without a value", listed("\"12\" {}\n\"34\"\n"), false, false},
        {"a condition not closed", listed("\"12\" \"x\" [$WIN32\n"), false, false},
        {"a NUL byte", listed("\"12\" { \"x\" \"a" + std::string(1, '\0') + "b\" }\n"), false, false},
        {"bytes that are not UTF-8", listed("\"12\" { \"name\" \"caf\xE9\" }\n"), false, false},
    };
    for (const auto& test : cases) {
        write_file(tree.data() / "userdata" / "303" / "config" / "localconfig.vdf", test.text);
        EXPECT_EQ(report({{"500"}}), "sources for app 500 (Example Game):\n package     12:\n" + lender_a +
                                         (test.holds_12 ? lender_c : "") + " package     34:\n" + lender_a + lender_b +
                                         (test.holds_34 ? lender_c : ""))
            << test.what;
    }
}

TEST_F(SourceReport, appids_values_that_are_no_integers)
{
    const std::string appids = bytes::text("0", "500") + bytes::int64("1", 510) + bytes::int32("2", 500) +
                               bytes::section("3", "") + bytes::int32("4", 520);
    const std::string details = bytes::section("appids", appids);
    write_packages(bytes::package_cache(
        bytes::package_entry(12, bytes::section("12", details) + bytes::end_of_record) +
        bytes::package_entry(34, bytes::section("34", bytes::text("appids", "500")) + bytes::end_of_record) +
        bytes::package_entry(56, bytes::section("560", bytes::section("appids", bytes::int32("0", 500))) +
                                     bytes::end_of_record)));
    apps({{500, "Example Game"}, {510, "Big Number"}, {520, "After A Record"}});
    EXPECT_EQ(report({{"500", "510", "520"}}), "\nsources for app 500 (Example Game):\n package     12:\n" + lender_a +
                                                   "\nsources for app 510 (Big Number):\n package     12:\n" +
                                                   lender_a + "\nsources for app 520 (After A Record):\n none\n");
}

TEST_F(SourceReport, lender_id_that_is_no_plain_number_is_never_read)
{
    write_file(tree.config(),
               config_vdf({{"101", 1}, {"303", 3}, {"..", 4}}, {{"101", "Lender A"}, {"303", "Lender C"}}));
    write_file(tree.settings(), settings_with_order({"101", "202", "303", ".."}));
    write_file(tree.data() / "config" / "localconfig.vdf", localconfig_vdf({}, {"56"}));
    write_file(tree.data() / "userdata" / "config" / "localconfig.vdf", localconfig_vdf({}, {"56"}));
    apps({{600, "Fourth Game"}});
    EXPECT_EQ(report({{"600"}}), "sources for app 600 (Fourth Game):\n package     56:\n" + lender_c);
}

TEST_F(SourceReport, control_characters_in_app_and_lender_names_are_printed_as_escapes)
{
    write_file(tree.config(), config_vdf({{"101", 1}, {"303", 3}}, {{"101", "A\x1b[2J"}, {"202", "Lender B"}}));
    // The lone byte 0x9b makes the name no UTF-8, so the reader takes it as Latin-1: U+009B.
    apps({{500, "Bad\x1b]0;t\x07\nGame\x9b"},
          {510, "\xc2\x85"
                "Caf\xc3\xa9"}});
    const std::string escaped_a = R"(  on     1   A\x1b[2J               101   )"
                                  "\n";
    EXPECT_EQ(report({{"500", "510"}}), "\n"
                                        R"(sources for app 500 (Bad\x1b]0;t\x07\x0aGame\u009b):)"
                                        "\n"
                                        " package     12:\n" +
                                            escaped_a + " package     34:\n" + escaped_a + lender_b +
                                            "\n"
                                            R"(sources for app 510 (\u0085Café):)"
                                            "\n"
                                            " package     34:\n" +
                                            escaped_a + lender_b);
}

TEST_F(SourceReport, value_with_no_letter_or_digit_ends_the_run_before_anything_is_read)
{
    write_packages("broken");
    for (const std::string target : {"", " ", "+-", "\xE2\x84\xA2", "..."}) {
        const run_result result = tree.run({"-f", "500", "game", target});
        EXPECT_EQ(result.status, 1) << target;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "zel-select: error: neither an app ID nor a name: '" + target + "'\n");
    }
}

TEST_F(SourceReport, broken_cache_ends_the_run_without_report_lines)
{
    const std::string packages_file = "../../steam/appcache/packageinfo.vdf";
    write_packages(package_cache({{12, {500}}}).substr(0, 30));
    run_result result = tree.run({"-f", "500"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "zel-select: error: " + packages_file + ": at offset 12: file ends inside the SHA-1 of package 12\n");

    packages({{12, {500}}});
    write_apps(bytes::app_cache(bytes::app_entry(500, "\x05" + bytes::cstr("x") + bytes::end_of_record)));
    result = tree.run({"-f", "500", "700"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "unknown\t b'\\x05' x\nb'\\x08\\x00\\x00\\x00\\x00'\n");
    EXPECT_EQ(result.err, "zel-select: error: ../../steam/appcache/appinfo.vdf: at offset 56: unknown type byte "
                          "b'\\x05' of the entry 'x'\n");

    fs::remove(tree.data() / "appcache" / "appinfo.vdf");
    result = tree.run({"-f", "500"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "zel-select: error: ../../steam/appcache/appinfo.vdf: cannot open: No such file or directory\n");
}

TEST_F(SourceReport, broken_cache_ends_a_search_by_name_without_report_lines)
{
    // An app whose name is taken is read whole; one whose name is not is passed over.
    const std::string broken_app = bytes::app_entry(
        510, bytes::section("appinfo", bytes::section("common", bytes::text("name", "Odd Game") + "\x05" +
                                                                    bytes::cstr("x") + bytes::u32le(0))) +
                 bytes::end_of_record);
    write_apps(bytes::app_cache(broken_app + app_cache({{500, "Example Game"}}).substr(8)));
    EXPECT_EQ(report({{"example"}}), "sources for app 500 (Example Game):\n package     12:\n" + lender_a +
                                         " package     34:\n" + lender_a + lender_b);
    run_result result = tree.run({"-f", "odd"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out.rfind("unknown\t b'\\x05' x\nb'\\x00\\x00\\x00\\x00\\x08", 0), 0u) << result.out;
    EXPECT_EQ(result.err.rfind("zel-select: error: ../../steam/appcache/appinfo.vdf: at offset ", 0), 0u) << result.err;

    // The package cache is checked while the names are looked for; its fault comes first.
    write_packages(package_cache({{12, {500}}}).substr(0, 30));
    result = tree.run({"-f", "odd"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "zel-select: error: ../../steam/appcache/packageinfo.vdf: at offset 12: file ends inside "
                          "the SHA-1 of package 12\n");
}

TEST_F(SourceReport, real_caches_of_every_layout)
{
    licences("101", {"0", "17250"});
    const std::string expected_older = "\nsources for app 90 (Half-Life Dedicated Server):\n package      0:\n" +
                                       lender_a + "\nsources for app 70 (Half-Life):\n none\n\nunknown app 219\n";
    const std::string expected_newer = "\nsources for app 90 (Half-Life Dedicated Server):\n package      0:\n" +
                                       lender_a + "\nsources for app 70 (Half-Life):\n none\n" +
                                       "\nsources for app 219 (Half-Life 2: Demo):\n package      0:\n" + lender_a;
    const struct {
        const char* packages;
        const char* apps;
        const std::string& expected;
    } layouts[] = {
        {"packageinfo_v39.vdf", "appinfo_v27.vdf", expected_older},
        {"packageinfo_v40.vdf", "appinfo_v29.vdf", expected_newer},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.packages);
        write_packages(read_file(data_file(std::string("binvdf/") + layout.packages)));
        write_apps(read_file(data_file(std::string("binvdf/") + layout.apps)));
        EXPECT_EQ(report({{"90", "70", "219"}}), layout.expected);
    }
}

// By name: the blocks of the apps whose names hold the value, lendable ones first, then names
// equal to it, then games, then by app ID.
TEST_F(SourceReport, names_find_the_apps_that_hold_them)
{
    // Packages 12 and 34 (lender A; 34 also B) grant 500 and 510; 56 (lender C) grants 600.
    apps({{500, "Half-Life 2"},
          {510, "HALF-LIFE"},
          {520, "Half-Life: Soundtrack", "Music"},
          {530, "Half-Life Deathmatch"},
          {600, "ELDEN RING\xE2\x84\xA2"},
          {610, "Caf\xE9 Racer"},
          {620, "CAF\xC3\x89 NOIR"},
          {700, "Third Game"}});
    packages({{12, {500}}, {34, {510}}, {56, {600}}});
    const std::string half_life_2 = "sources for app 500 (Half-Life 2):\n package     12:\n" + lender_a;
    const std::string half_life = "sources for app 510 (HALF-LIFE):\n package     34:\n" + lender_a + lender_b;
    const std::string deathmatch = "sources for app 530 (Half-Life Deathmatch):\n none\n";
    const std::string soundtrack = "sources for app 520 (Half-Life: Soundtrack):\n none\n";
    const std::string elden_ring = "sources for app 600 (ELDEN RING\xE2\x84\xA2):\n package     56:\n" + lender_c;
    const std::string third = "sources for app 700 (Third Game):\n none\n";
    const auto parts = [](const std::vector<std::string>& each) {
        std::string joined;
        for (const std::string& part : each)
            joined += "\n" + part;
        return joined;
    };
    const struct {
        const char* what;
        std::vector<std::vector<std::string>> values;
        std::string report;
    } cases[] = {
        {"a part of a name in another case", {{"elden"}}, elden_ring},
        {"punctuation and blanks that differ", {{"  elden...RING "}}, elden_ring},
        {"half life: lendable first, the equal name first among them; games before music",
         {{"half life"}},
         parts({half_life, half_life_2, deathmatch, soundtrack})},
        {"a name whose only app no lender holds", {{"third"}}, third},
        {"no app has it", {{"elden rong"}}, "no app in Steam's app cache has a name like 'elden rong'\n"},
        {"names and IDs mixed, in the order given",
         {{"700", "Elden"}, {"nothing here", "510"}},
         parts({third, elden_ring, "no app in Steam's app cache has a name like 'nothing here'\n", half_life})},
        {"a name written in Latin-1 and one in UTF-8",
         {{"caf\xC3\xA9"}},
         parts({"sources for app 610 (Caf\xC3\xA9 Racer):\n none\n",
                "sources for app 620 (CAF\xC3\x89 NOIR):\n none\n"})},
        {"a name with control characters is shown escaped",
         {{"x\x1b[2J"}},
         "no app in Steam's app cache has a name like 'x\\x1b[2J'\n"},
    };
    for (const auto& test : cases)
        EXPECT_EQ(report(test.values), test.report) << test.what;
}

TEST_F(SourceReport, at_most_ten_apps_are_shown_for_a_name)
{
    std::vector<app_spec> many;
    for (std::uint32_t i = 0; i < 12; ++i)
        many.push_back({800 + i, "Shadow " + std::to_string(i)});
    many.push_back({500, "Shadow Game"});
    apps(many);
    std::string expected = "\nsources for app 500 (Shadow Game):\n package     12:\n" + lender_a +
                           " package     34:\n" + lender_a + lender_b;
    for (std::uint32_t i = 0; i < 9; ++i)
        expected += "\nsources for app " + std::to_string(800 + i) + " (Shadow " + std::to_string(i) + "):\n none\n";
    EXPECT_EQ(report({{"shadow"}}),
              expected + "\n3 more apps have a name like 'shadow'; more of the name, or the app ID, narrows it down\n");
    EXPECT_EQ(report({{"shadow 1"}}), "\nsources for app 801 (Shadow 1):\n none\n"
                                      "\nsources for app 810 (Shadow 10):\n none\n"
                                      "\nsources for app 811 (Shadow 11):\n none\n");
    many.resize(11);
    apps(many);
    EXPECT_NE(report({{"shadow"}}).find("\n1 more app has a name like 'shadow'; more of the name"), std::string::npos);
}

TEST_F(SourceReport, names_in_real_caches_of_every_layout)
{
    licences("101", {"0", "17250"});
    const std::string dedicated_server =
        "sources for app 90 (Half-Life Dedicated Server):\n package      0:\n" + lender_a;
    const struct {
        const char* packages;
        const char* apps;
        std::string half_life_2;
    } layouts[] = {
        {"packageinfo_v39.vdf", "appinfo_v27.vdf", "no app in Steam's app cache has a name like 'half life 2'\n"},
        {"packageinfo_v40.vdf", "appinfo_v29.vdf",
         "sources for app 219 (Half-Life 2: Demo):\n package      0:\n" + lender_a},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.packages);
        write_packages(read_file(data_file(std::string("binvdf/") + layout.packages)));
        write_apps(read_file(data_file(std::string("binvdf/") + layout.apps)));
        EXPECT_EQ(report({{"HALF-LIFE DEDICATED"}}), dedicated_server);
        EXPECT_EQ(report({{"half life 2"}}), layout.half_life_2);
    }
}

TEST_F(SourceReport, ten_digit_lender_ids_widen_the_id_column_of_the_whole_report)
{
    write_file(tree.config(),
               config_vdf({{"101", 1}, {"303", 3}, {"1234567890", 4}},
                          {{"101", "Lender A"}, {"202", "Lender B"}, {"303", "Lender C"}, {"1234567890", "Lender J"}}));
    licences("1234567890", {"56"});
    apps({{500, "Example Game"}, {600, "Second Game"}});
    EXPECT_EQ(report({{"500", "600"}}), "\n"
                                        "sources for app 500 (Example Game):\n"
                                        " package     12:\n"
                                        "  on     1   Lender A                101   \n"
                                        " package     34:\n"
                                        "  on     1   Lender A                101   \n"
                                        "  off    2   Lender B                202   \n"
                                        "\n"
                                        "sources for app 600 (Second Game):\n"
                                        " package     56:\n"
                                        "  on     3   Lender C                303   \n"
                                        "  on     4   Lender J         1234567890   \n");
}

// The layout of the app cache is decided by what its bytes hold, for names as for app IDs.
TEST_F(SourceReport, names_are_found_in_the_older_layout_under_a_newer_version)
{
    // The older layout's apps under the version numbers of the newer layouts: those do not fit
    // the apps, as far as their names as further on, so the older one is read.
    licences("101", {"0", "17250"});
    write_packages(read_file(data_file("binvdf/packageinfo_v39.vdf")));
    const std::string older = read_file(data_file("binvdf/appinfo_v27.vdf"));
    const std::string dedicated_server =
        "sources for app 90 (Half-Life Dedicated Server):\n package      0:\n" + lender_a;
    const struct {
        const char* version;
        std::string cache;
    } caches[] = {
        {"0x07564428", read_file(data_file("binvdf/appinfo_v27_as_v28.vdf"))},
        {"0x07564429", bytes::u32le(bytes::apps_v29) + older.substr(4)},
    };
    for (const auto& cache : caches) {
        SCOPED_TRACE(cache.version);
        write_apps(cache.cache);
        EXPECT_EQ(report({{"90"}}), dedicated_server);
        EXPECT_EQ(report({{"half life dedicated"}}), dedicated_server);
        EXPECT_EQ(report({{"half life dedicated", "90"}}), "\n" + dedicated_server + "\n" + dedicated_server);
    }
}

TEST_F(SourceReport, a_cache_that_fits_no_layout_ends_a_search_by_name_as_it_ends_an_id_lookup)
{
    // Every app's record starts 4 bytes before where the older layout, the only one tried for
    // this version, puts it.
    write_apps(read_file(data_file("binvdf/appinfo_v26.vdf")));
    const std::string diagnostics = "unknown\t b'i' nfo\n"
                                    "b'\\x02appid\\x00\\x07\\x00\\x00\\x00\\x00common\\x00\\x02gameid\\x00\\x07"
                                    "\\x00\\x00\\x00\\x01name\\x00Steam Client\\x00'\n";
    const std::string error = "zel-select: error: ../../steam/appcache/appinfo.vdf: at offset 56: unknown type byte "
                              "b'i' of the entry 'nfo'\n";
    const run_result by_id = tree.run({"-f", "7"});
    EXPECT_EQ(by_id.status, 1);
    EXPECT_EQ(by_id.out, diagnostics);
    EXPECT_EQ(by_id.err, error);
    // A search looks into every app, so it fails at the first one, app 7, whatever the name.
    for (const std::vector<std::string>& values :
         std::vector<std::vector<std::string>>{{"steam client"}, {"counter"}, {"half life", "70"}}) {
        SCOPED_TRACE(values[0]);
        std::vector<std::string> arguments = {"-f"};
        arguments.insert(arguments.end(), values.begin(), values.end());
        const run_result by_name = tree.run(arguments);
        EXPECT_EQ(by_name.status, 1);
        EXPECT_EQ(by_name.out, diagnostics);
        EXPECT_EQ(by_name.err, error);
    }
    const run_result later_app = tree.run({"-f", "70"});
    EXPECT_EQ(later_app.status, 1);
    EXPECT_EQ(later_app.err, "zel-select: error: ../../steam/appcache/appinfo.vdf: at offset 1833: unknown type "
                             "byte b'i' of the entry 'nfo'\n");
}

TEST_F(SourceReport, an_app_the_cache_holds_without_a_name_is_reported_with_its_sources)
{
    // Many records of real caches hold only appid and public_only; also a common without a
    // name, and a name that is a record.
    const auto nameless = [](std::uint32_t id, const std::string& entries) {
        return bytes::app_entry(id,
                                bytes::section("appinfo", bytes::int32("appid", id) + entries) + bytes::end_of_record);
    };
    write_apps(bytes::app_cache(nameless(510, bytes::int32("public_only", 1)) +
                                nameless(520, bytes::section("common", bytes::text("type", "Game"))) +
                                nameless(600, bytes::section("common", bytes::section("name", "")))));
    EXPECT_EQ(report({{"510", "520", "600", "500"}}),
              "\nsources for app 510 (no name in Steam's app cache):\n package     34:\n" + lender_a + lender_b +
                  "\nsources for app 520 (no name in Steam's app cache):\n none\n"
                  "\nsources for app 600 (no name in Steam's app cache):\n package     56:\n" +
                  lender_c + "\nunknown app 500\n");
    EXPECT_EQ(report({{"game"}}), "no app in Steam's app cache has a name like 'game'\n");
}
