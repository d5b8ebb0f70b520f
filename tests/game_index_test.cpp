// The window's game index: what it finds is what -f reports, read once; who holds an app; and
// the line that says whose copy would be played.
#include "source_caches.h"
#include "support/zel_test.h"

#include "core/controller.h"
#include "core/game_index.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace zel_test;
using namespace source_caches;

namespace {

class GameIndex : public worked_example {
protected:
    GameIndex()
    {
        write_apps(app_cache({{450, "Ring of Fire"},
                              {500, "Half-Life 2"},
                              {510, "HALF-LIFE"},
                              {520, "Half-Life: Soundtrack", "Music"},
                              {530, "Half-Life Deathmatch"},
                              {540, "Half-Life Deathmatch", "DLC"},
                              {600, "ELDEN RING\xE2\x84\xA2"},
                              {610, "Caf\xE9 Racer"},
                              {620, "CAF\xC3\x89 NOIR"},
                              {700, "Third Game"}}));
    }

    // The index of the tree, read as the window reads it: from a copy of the shares, in the
    // working directory, whose settings name the Steam data folder relatively.
    game_index read_index(std::ostream& diagnostics)
    {
        const working_directory in_work(tree.work());
        zel_virura zel(file_access::read_only);
        zel.read_shares();
        const share_map shares = zel.share;
        return game_index::read(shares, zel.steam_data_directory(), diagnostics);
    }
    game_index read_index()
    {
        std::ostringstream diagnostics;
        return read_index(diagnostics);
    }

    // What -f reports for `value`, in the same process.
    std::vector<app_sources> sources(const std::string& value)
    {
        const working_directory in_work(tree.work());
        zel_virura zel(file_access::read_only);
        zel.read_shares();
        std::ostringstream diagnostics;
        return zel.find_sources({{value}}, diagnostics);
    }
};

// The index's answer for `value` in -f's terms: the apps with their names, then the line after
// them, or that the app is unknown.
std::string as_report(const game_index::found& found)
{
    std::string text;
    for (const game_index::app& app : found.apps)
        text += std::to_string(app.id) + " " + app.name.value_or("(no name)") + "\n";
    if (found.unknown_app)
        text += "unknown\n";
    if (found.more != 0)
        text += std::to_string(found.more) + " more\n";
    return text;
}

std::string as_report(const std::vector<app_sources>& found)
{
    std::string text;
    for (const app_sources& part : found) {
        if (!part.name_asked.empty()) {
            if (part.more != 0)
                text += std::to_string(part.more) + " more\n";
        } else if (!part.in_cache) {
            text += "unknown\n";
        } else {
            text += std::to_string(part.app) + " " + part.name.value_or("(no name)") + "\n";
        }
    }
    return text;
}

}  // namespace

// The index finds what -f reports, in its order: lendable apps first, then names equal to the
// text, then games, then by app ID; an app ID its app.
TEST_F(GameIndex, finds_what_the_source_report_finds)
{
    const game_index index = read_index();
    for (const std::string value :
         {"half life", "HALF-LIFE", "half life deathmatch", "life", "elden  ring", "ring", "caf\xC3\xA9", "game", "r",
          "nothing here", "500", "0510", " +600 ", "999", "0", "-5", "4294967796"}) {
        EXPECT_EQ(as_report(index.find(value, zel_virura::max_named_apps)), as_report(sources(value))) << value;
    }
}

TEST_F(GameIndex, finds_what_the_source_report_finds_in_real_caches_of_every_layout)
{
    licences("101", {"0", "17250"});
    for (const auto& [packages, apps] :
         {std::pair{"packageinfo_v39.vdf", "appinfo_v27.vdf"}, std::pair{"packageinfo_v40.vdf", "appinfo_v29.vdf"}}) {
        SCOPED_TRACE(apps);
        write_packages(read_file(data_file(std::string("binvdf/") + packages)));
        write_apps(read_file(data_file(std::string("binvdf/") + apps)));
        const game_index index = read_index();
        for (const std::string value : {"half life", "a", "e", "counter", "90", "219", "7"})
            EXPECT_EQ(as_report(index.find(value, zel_virura::max_named_apps)), as_report(sources(value))) << value;
    }
}

TEST_F(GameIndex, shows_at_most_the_apps_asked_for_and_counts_the_rest)
{
    const game_index index = read_index();
    EXPECT_EQ(as_report(index.find("half life", 2)), "510 HALF-LIFE\n500 Half-Life 2\n3 more\n");
    EXPECT_EQ(as_report(index.find("half life", 0)), "5 more\n");
    EXPECT_EQ(as_report(index.find("half life", 50)), as_report(index.find("half life", 5)));
    EXPECT_EQ(as_report(index.find("700", 0)), "1 more\n");
}

TEST_F(GameIndex, finds_nothing_for_a_text_with_no_letter_or_digit)
{
    const game_index index = read_index();
    for (const std::string typed : {"", " ", "...", "\xE2\x84\xA2"}) {
        const game_index::found found = index.find(typed, 10);
        EXPECT_TRUE(found.apps.empty() && found.more == 0 && !found.unknown_app) << typed;
    }
}

TEST_F(GameIndex, finds_an_app_the_cache_holds_without_a_name_by_its_id)
{
    const auto nameless = [](std::uint32_t id, const std::string& entries) {
        return bytes::app_entry(id,
                                bytes::section("appinfo", bytes::int32("appid", id) + entries) + bytes::end_of_record);
    };
    write_apps(bytes::app_cache(nameless(510, bytes::int32("public_only", 1)) +
                                nameless(520, bytes::section("common", bytes::text("type", "Game"))) +
                                nameless(600, bytes::section("common", bytes::section("name", "")))));
    const game_index index = read_index();
    EXPECT_EQ(index.app_count(), 3u);
    for (const std::string value : {"510", "520", "600", "500", "game"})
        EXPECT_EQ(as_report(index.find(value, 10)), as_report(sources(value))) << value;
    EXPECT_EQ(as_report(index.find("510", 10)), "510 (no name)\n");
}

TEST_F(GameIndex, holders_are_the_packages_lenders_hold_that_grant_the_app)
{
    // Lender 99, enabled, also holds package 34; 202's share is disabled and counts all the same.
    write_file(tree.config(), config_vdf({{"101", 1}, {"303", 3}, {"99", 4}}));
    licences("99", {"34"});
    const game_index index = read_index();
    const auto holders_of = [&index](std::uint32_t app) {
        std::string text;
        for (const game_index::package_holders& package : index.holders(app)) {
            text += std::to_string(package.package) + ":";
            for (const std::string& lender : package.lenders)
                text += " " + lender;
            text += "\n";
        }
        return text;
    };
    EXPECT_EQ(holders_of(500), "12: 101\n34: 99 101 202\n");
    EXPECT_EQ(holders_of(510), "34: 99 101 202\n");
    EXPECT_EQ(holders_of(600), "56: 303\n");
    EXPECT_EQ(holders_of(700), "");
    EXPECT_EQ(holders_of(999), "");
}

TEST_F(GameIndex, a_lender_without_a_licence_list_holds_nothing)
{
    fs::remove_all(tree.data() / "userdata" / "101");
    const game_index index = read_index();
    ASSERT_EQ(index.holders(500).size(), 1u);
    EXPECT_EQ(index.holders(500)[0].package, 34u);
    EXPECT_EQ(index.holders(500)[0].lenders, std::vector<std::string>{"202"});
}

// A cache that is missing or does not read fails the read as it fails -f with a name: the
// same error, after the same diagnostics, the package cache's first. The index looks into each
// app as far as its type, as -f into an app whose name it takes before it reads the app whole.
TEST_F(GameIndex, a_cache_that_does_not_read_fails_as_it_fails_the_source_report)
{
    const std::string good_packages = package_cache({{12, {500}}});
    const std::string good_apps = app_cache({{500, "Half-Life 2"}});
    const std::string unknown_type = bytes::app_cache(bytes::app_entry(
        500,
        bytes::section("appinfo", bytes::section("common", bytes::text("name", "Odd Game") + "\x05" + bytes::cstr("x") +
                                                               bytes::u32le(0) + bytes::text("type", "Game"))) +
            bytes::end_of_record));
    const struct {
        const char* what;
        std::optional<std::string> packages;
        std::optional<std::string> apps;
        bool format;
    } cases[] = {
        {"no app cache", good_packages, std::nullopt, false},
        {"no package cache", std::nullopt, good_apps, false},
        {"neither cache", std::nullopt, std::nullopt, false},
        {"an app cache cut short", good_packages, good_apps.substr(0, good_apps.size() - 9), true},
        {"an app with an unknown type byte", good_packages, unknown_type, true},
        {"a package cache cut short", good_packages.substr(0, 30), good_apps, true},
        {"both caches broken", good_packages.substr(0, 30), unknown_type, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        fs::remove(tree.data() / "appcache" / "packageinfo.vdf");
        fs::remove(tree.data() / "appcache" / "appinfo.vdf");
        if (test.packages)
            write_packages(*test.packages);
        if (test.apps)
            write_apps(*test.apps);
        const run_result report = tree.run({"-f", "odd"});
        ASSERT_EQ(report.status, 1);
        std::ostringstream diagnostics;
        try {
            read_index(diagnostics);
            ADD_FAILURE() << "the index read";
        } catch (const format_error& error) {
            EXPECT_TRUE(test.format);
            EXPECT_EQ("zel-select: error: " + std::string(error.what()) + "\n", report.err);
        } catch (const file_error& error) {
            EXPECT_FALSE(test.format);
            EXPECT_EQ("zel-select: error: " + std::string(error.what()) + "\n", report.err);
        }
        EXPECT_EQ(diagnostics.str(), report.out);
    }
}

TEST(LendingLine, says_whose_copy_would_be_played_and_who_else_could_lend_it)
{
    const char* const half_life_2 = "Half-Life 2";  // app 220
    // Packages 7 and 8 grant the app: Ada, Grace and Edsger hold 7, Alan and Barbara 8.
    const std::vector<game_index::package_holders> holders = {{7, {"1", "2", "5"}}, {8, {"3", "6"}}};
    const shown_share ada{"1", "Ada", true, 1};
    const shown_share grace{"2", "Grace", true, 2};
    const shown_share alan{"3", "Alan", true, 3};
    const shown_share linus{"4", "Linus", true, 4};
    const shown_share edsger{"5", "Edsger", false, 5};
    const shown_share barbara{"6", "Barbara", false, 6};
    const auto disabled = [](shown_share share) {
        share.enabled = false;
        return share;
    };
    const auto at = [](shown_share share, long long priority) {
        share.priority = priority;
        return share;
    };
    const struct {
        const char* what;
        const char* app_name;  // null for an app without a name
        std::vector<game_index::package_holders> holders;
        std::vector<shown_share> table;
        std::string line;
    } cases[] = {
        {"the enabled holder of highest priority, then the others in order",
         half_life_2,
         holders,
         {ada, grace, alan, linus},
         "Half-Life 2 (220): you would play Ada's copy; Grace and Alan could lend it too"},
        {"no other holder", half_life_2, holders, {ada, linus}, "Half-Life 2 (220): you would play Ada's copy"},
        {"one other",
         half_life_2,
         holders,
         {linus, grace, ada},
         "Half-Life 2 (220): you would play Ada's copy; "
         "Grace could lend it too"},
        {"the order is the table's priorities, not the holders' order",
         half_life_2,
         holders,
         {at(ada, 3), at(grace, 2), at(alan, 1)},
         "Half-Life 2 (220): you would play Alan's copy; Grace and Ada could lend it too"},
        {"only a disabled share holds it",
         half_life_2,
         holders,
         {linus, edsger},
         "Half-Life 2 (220): only Edsger, whose share is disabled, could lend it"},
        {"only disabled shares hold it",
         half_life_2,
         holders,
         {disabled(ada), linus, edsger, barbara},
         "Half-Life 2 (220): only Ada, Edsger and Barbara, whose shares are disabled, could lend it"},
        {"enabled holders and disabled ones",
         half_life_2,
         holders,
         {ada, grace, edsger},
         "Half-Life 2 (220): you would play Ada's copy; Grace could lend it too, and Edsger, whose share is disabled"},
        {"one enabled holder and disabled ones",
         half_life_2,
         holders,
         {edsger, ada, barbara},
         "Half-Life 2 (220): you would play Ada's copy; Edsger and Barbara, whose shares are disabled, could lend it "
         "too"},
        {"no lender holds it", half_life_2, {}, {ada, grace}, "Half-Life 2 (220): no lender has it"},
        {"no share in the table holds it", half_life_2, holders, {linus}, "Half-Life 2 (220): no lender has it"},
        {"a share without a name goes by its lender ID",
         half_life_2,
         holders,
         {shown_share{"2", "", true, 1}, ada},
         "Half-Life 2 (220): you would play 2's copy; Ada could lend it too"},
        {"lenders that no source names, shown as the placeholder, go by their lender IDs",
         half_life_2,
         holders,
         {shown_share{"2", "Unknown Lender", true, 1}, shown_share{"3", "Unknown Lender", true, 2}},
         "Half-Life 2 (220): you would play 2's copy; 3 could lend it too"},
        {"an app without a name",
         nullptr,
         holders,
         {ada},
         "app 220 (no name in Steam's app cache): you would play Ada's copy"},
        {"control characters in names are escaped",
         "Half\x1b[2J",
         holders,
         {shown_share{"1", "A\x7f", true, 1}},
         "Half\\x1b[2J (220): you would play A\\x7f's copy"},
    };
    for (const auto& test : cases) {
        game_index::app app{220, std::nullopt};
        if (test.app_name != nullptr)
            app.name = test.app_name;
        EXPECT_EQ(lending_line(app, test.holders, test.table), test.line) << test.what;
    }
}
