// Lender names end to end: the sources and their precedence, the name cache, the
// fallback table, and the lookup of shares by lender ID or name.
#include "support/zel_test.h"

#include "core/controller.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

using namespace zel_test;
using nlohmann::json;

namespace {

/// The (name, lender ID) pairs of a listing, in its order.
std::vector<std::pair<std::string, std::string>> listed_names(const std::string& listing)
{
    std::vector<std::pair<std::string, std::string>> names;
    std::size_t position = listing.find('\n', listing.find('\n') + 1) + 1;  // past "Shares:" and the header
    while (position < listing.size()) {
        auto line_end = listing.find('\n', position);
        auto line = listing.substr(position, line_end - position);
        position = line_end + 1;
        // "  on     1   NAME... ID   last use": the name starts at column 13.
        auto id_end = line.rfind("   ");
        auto id_begin = line.rfind(' ', id_end - 1) + 1;
        auto name = line.substr(13, id_begin - 13);
        name.erase(name.find_last_not_of(' ') + 1);
        names.emplace_back(name, line.substr(id_begin, id_end - id_begin));
    }
    return names;
}

json settings_of(const steam_tree& tree)
{
    return json::parse(read_file(tree.settings()));
}

void write_friends(const steam_tree& tree, const std::string& user, const std::string& text, int age_seconds = 0)
{
    auto file = tree.data() / "userdata" / user / "config" / "localconfig.vdf";
    write_file(file, text);
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
}

}  // namespace

TEST(LenderNames, each_source_in_its_precedence)
{
    steam_tree tree(config_vdf({{"1"}, {"2"}, {"3"}, {"4"}, {"5"}}, {{"1", "AL One"}, {"2", "AL Two"}}));
    write_file(tree.settings(), R"({"namecache": {"time": 1e11, "content": {"1": "Cached One"},
                                   "fallback": {"4": "Typed Four", "9": "Gone"}}})");
    write_friends(tree, "100", localconfig_vdf({{"2", "F Two"}, {"3", "F Three"}}));

    auto result = tree.run({"-l"});
    ASSERT_EQ(result.status, 0) << result.err;
    using names = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(
        listed_names(result.out),
        (names{{"Cached One", "1"}, {"AL Two", "2"}, {"F Three", "3"}, {"Typed Four", "4"}, {"Unknown Lender", "5"}}));
    auto cache = settings_of(tree)["namecache"];
    EXPECT_EQ(cache["time"], 1e11);
    EXPECT_EQ(cache["content"], json({{"1", "Cached One"}, {"2", "AL Two"}, {"3", "F Three"}}));
    EXPECT_EQ(
        cache["fallback"],
        json({{"1", "Cached One"}, {"2", "AL Two"}, {"3", "F Three"}, {"4", "Typed Four"}, {"5", "Unknown Lender"}}));
}

TEST(LenderNames, an_expired_cache_is_emptied_and_restarted)
{
    steam_tree tree(config_vdf({{"1"}, {"2"}}, {{"1", "New One"}}));
    write_file(tree.settings(), R"({"namecache": {"time": 1000, "content": {"1": "Old One", "2": "Old Two"}}})");
    auto before = static_cast<double>(std::time(nullptr));
    auto result = tree.run({"-l"});
    ASSERT_EQ(result.status, 0) << result.err;
    using names = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(listed_names(result.out), (names{{"New One", "1"}, {"Unknown Lender", "2"}}));
    auto cache = settings_of(tree)["namecache"];
    EXPECT_EQ(cache["content"], json({{"1", "New One"}}));
    EXPECT_GE(cache["time"].get<double>(), before);
    EXPECT_TRUE(cache["time"].is_number_float());
}

TEST(LenderNames, newer_friends_list_wins_and_equal_times_go_by_path_descending)
{
    steam_tree tree(config_vdf({{"1"}, {"2"}}));
    write_friends(tree, "100", localconfig_vdf({{"1", "Older"}, {"2", "Older Two"}}), 100);
    write_friends(tree, "200", localconfig_vdf({{"1", "Newer"}}), 10);
    auto result = tree.run({"-l"});
    using names = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(listed_names(result.out), (names{{"Newer", "1"}, {"Older Two", "2"}}));

    steam_tree same_time(config_vdf({{"1"}}));
    write_friends(same_time, "100", localconfig_vdf({{"1", "From 100"}}));
    write_friends(same_time, "200", localconfig_vdf({{"1", "From 200"}}));
    auto time = fs::last_write_time(same_time.data() / "userdata/100/config/localconfig.vdf");
    fs::last_write_time(same_time.data() / "userdata/200/config/localconfig.vdf", time);
    result = same_time.run({"-l"});
    EXPECT_EQ(listed_names(result.out), (names{{"From 200", "1"}}));
}

TEST(LenderNames, friends_lists_that_do_not_fit_are_passed_over)
{
    steam_tree tree(config_vdf({{"1"}, {"2"}, {"3"}}));
    write_friends(tree, "100", "\"UserLocalConfigStore\"\n{\n\t\"friends\"\n\t{\n\t\t\"1\"\t\"bad \xC3\x28\"\n\t}\n}\n",
                  1);
    write_friends(tree, "200", "\"UserLocalConfigStore\"\n{\n\t\"Licenses\"\n\t{\n\t}\n}\n", 2);
    write_friends(
        tree, "300",
        "\"UserLocalConfigStore\"\n{\n\t\"Friends\"\n\t{\n\t\t\"1\"\t\t\"plain\"\n"
        "\t\t\"2\"\n\t\t{\n\t\t\t\"tag\"\t\"x\"\n\t\t}\n\t\t\"3\"\n\t\t{\n\t\t\t\"NAME\"\t\"Three\"\n\t\t}\n\t}\n}\n",
        3);
    write_file(tree.data() / "userdata" / "400" / "localconfig.vdf.bak", "not even vdf {");
    auto result = tree.run({"-l"});
    ASSERT_EQ(result.status, 0) << result.err;
    using names = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(listed_names(result.out), (names{{"Unknown Lender", "1"}, {"Unknown Lender", "2"}, {"Three", "3"}}));
}

TEST(LenderNames, friends_lists_are_not_opened_when_everyone_is_named)
{
    // A malformed friends list that is read gives a warning: so a silent run proves it was not read.
    steam_tree tree(config_vdf({{"1"}}, {{"1", "Named"}}));
    write_friends(tree, "100", "\"UserLocalConfigStore\"\n{\n\t\"friends\"\n\t{\n");
    auto result = tree.run({"-l"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
}

TEST(LenderNames, a_malformed_friends_list_is_passed_over_with_one_warning)
{
    // Another account's broken list must not stop listing, editing or naming from other lists.
    std::string deep;
    for (int level = 0; level < 100000; ++level)
        deep += "\"UserLocalConfigStore\"\n{\n";
    for (int level = 0; level < 100000; ++level)
        deep += "}\n";
    struct broken_case {
        const char* what;
        std::string text;
        std::string line;
    };
    const broken_case cases[] = {
        {"a section left open", "\"UserLocalConfigStore\"\n{\n\t\"friends\"\n\t{\n", "line 3: "},
        {"nested 100000 deep", deep, "line 513: "},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        steam_tree tree(config_vdf({{"1"}, {"2"}}));
        write_friends(tree, "100", test.text, 2);
        write_friends(tree, "200", localconfig_vdf({{"2", "Found"}}), 1);
        for (const std::vector<std::string>& arguments : {std::vector<std::string>{"-l"}, {"-d", "1"}}) {
            SCOPED_TRACE(arguments.front());
            auto result = tree.run(arguments);
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(result.err.rfind("zel-select: warning: friends list passed over: "
                                       "../../steam/userdata/100/config/localconfig.vdf: " +
                                           test.line,
                                       0),
                      0u)
                << result.err;
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
            using names = std::vector<std::pair<std::string, std::string>>;
            EXPECT_EQ(listed_names(result.out), (names{{"Unknown Lender", "1"}, {"Found", "2"}}));
        }
        EXPECT_NE(read_file(tree.disabled()).find("\"1\""), std::string::npos) << "the edit was written";
    }
}

TEST(LenderNames, a_directory_loop_of_links_ends_the_walk)
{
    steam_tree tree(config_vdf({{"1"}}));
    write_friends(tree, "100", localconfig_vdf({{"1", "Found"}}));
    fs::create_directory_symlink("..", tree.data() / "userdata" / "100" / "loop");
    auto result = tree.run({"-l"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("Found"), std::string::npos);
}

TEST(LenderNames, found_names_replace_typed_ones_and_stale_fallbacks_are_dropped)
{
    steam_tree tree(config_vdf({{"1"}, {"2"}}, {{"1", "Real One"}}));
    write_file(tree.settings(),
               R"({"namecache": {"time": 1e11, "fallback": {"1": "Typed", "2": "Typed Two", "7": "x"}}})");
    auto result = tree.run({"-l"});
    using names = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(listed_names(result.out), (names{{"Real One", "1"}, {"Typed Two", "2"}}));
    EXPECT_EQ(settings_of(tree)["namecache"]["fallback"], json({{"1", "Real One"}, {"2", "Typed Two"}}));
}

TEST(ShareLookup, ids_and_names_resolve_by_the_rules)
{
    // 3 is also the name of share 1; "Twin" names 2 and 4, the later share wins.
    steam_tree tree(config_vdf({{"1"}, {"2"}, {"3"}}, {{"1", "3"}, {"2", "Twin"}, {"3", "Lender Three"}}));
    write_file(tree.disabled(), disabled_vdf({{"4"}, {"5"}}));
    write_file(tree.settings(), R"({"namecache": {"time": 1e11, "content": {"4": "Twin"}}})");
    auto result = tree.run({"-D", "-e", "3", "Twin", "twin", "Unknown Lender", "-e", "nobody", "Lender Three"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.substr(0, result.out.find("Shares:")), "Error: can't find twin\nError: can't find nobody\n");
    // Enabled: 3 (by ID and by name), 4 (Twin), 5 (the last Unknown Lender).
    EXPECT_EQ(read_file(tree.config()),
              config_vdf({{"3"}, {"4"}, {"5"}}, {{"1", "3"}, {"2", "Twin"}, {"3", "Lender Three"}}));
    EXPECT_EQ(read_file(tree.disabled()), disabled_vdf({{"1"}, {"2"}}));
}

TEST(ShareLookup, a_name_in_another_letter_case_is_not_taken_but_pointed_at)
{
    steam_tree tree(config_vdf({{"48151623"}, {"2"}, {"3"}, {"4"}},
                               {{"48151623", "Ada"}, {"2", "ADA"}, {"3", "Ærø Straße"}, {"4", "Grace"}}));
    struct case_case {
        std::string item;
        std::string err;
    };
    const case_case cases[] = {
        {"ada", "did you mean Ada (48151623) or ADA (2)?\n"},
        {"æRØ STRASSE", "did you mean Ærø Straße (3)?\n"},
        {"GRACE", "did you mean Grace (4)?\n"},
        {"Grac", ""},
        {"grace ", ""},
    };
    const std::string config = read_file(tree.config());
    for (const auto& test : cases) {
        SCOPED_TRACE(test.item);
        auto result = tree.run({"-d", test.item});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out.substr(0, result.out.find("Shares:")), "Error: can't find " + test.item + "\n");
        EXPECT_EQ(result.err, test.err);
        EXPECT_EQ(read_file(tree.config()), config) << "nothing was disabled";
    }
}

TEST(ShareLookup, a_name_of_several_shares_takes_the_later_and_says_which_others_have_it)
{
    struct namesake_case {
        std::vector<std::string> arguments;
        std::vector<device> disabled;  // zel-disabled.vdf after the edit
        std::string err;
    };
    const namesake_case cases[] = {
        {{"-d", "Alex"},
         {{"222"}, {"5"}},
         "zel-select: Alex is the name of 2 shares: took lender ID 222; also named so: 111; a lender ID chooses "
         "exactly\n"},
        {{"-d", "Unknown Lender"},
         {{"5"}},
         "zel-select: Unknown Lender is the name of 3 shares: took lender ID 5; also named so: 3, 4; a lender ID "
         "chooses exactly\n"},
        {{"-d", "111", "3"}, {{"111"}, {"3"}, {"5"}}, ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.arguments[1]);
        // Two friends called Alex, three lenders nobody named.
        steam_tree tree(config_vdf({{"111"}, {"222"}, {"3"}, {"4"}}, {{"111", "Alex"}, {"222", "Alex"}}));
        write_file(tree.disabled(), disabled_vdf({{"5"}}));
        auto result = tree.run(test.arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, test.err);
        EXPECT_EQ(read_file(tree.disabled()), disabled_vdf(test.disabled));
    }
}

TEST(ShareLookup, names_with_quotes_braces_and_accents_travel_safely)
{
    const std::string name = R"(Bob \"the\" {builder} \\ Æ)";
    steam_tree tree(config_vdf({{"1", 1700000000}, {"2"}}, {{"1", name}}));
    auto result = tree.run({"-d", R"(Bob "the" {builder} \ Æ)"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find(R"(  off    1   Bob "the" {builder} \ Æ         1   Tue Nov 14 22:13:20 2023)"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(settings_of(tree)["namecache"]["content"]["1"], R"(Bob "the" {builder} \ Æ)");
    EXPECT_NE(read_file(tree.settings()).find(R"(Bob \"the\" {builder} \\ \u00c6)"), std::string::npos);
    EXPECT_EQ(read_file(tree.disabled()), disabled_vdf({{"1", 1700000000}}));
}

namespace {

/// Runs gathernames in a tree's working directory with the clock at `now`.
json gather_at(const steam_tree& tree, double now)
{
    working_directory inside(tree.work());
    zel_virura zel;
    zel.clock = [now] { return now; };
    zel.read_shares();
    zel.gathernames();
    return zel.settings["namecache"];
}

}  // namespace

TEST(NameCache, lives_360_seconds_from_its_last_emptying)
{
    steam_tree tree(config_vdf({{"1"}}));
    write_file(tree.settings(), R"({"namecache": {"time": 1000.5, "content": {"1": "Cached"}}})");
    EXPECT_EQ(gather_at(tree, 1360.5)["content"], json({{"1", "Cached"}}));
    EXPECT_EQ(gather_at(tree, 900)["content"], json({{"1", "Cached"}}));  // clock set back
    auto expired = gather_at(tree, 1360.75);
    EXPECT_EQ(expired["content"], json::object());
    EXPECT_EQ(expired["time"], 1360.75);
}
