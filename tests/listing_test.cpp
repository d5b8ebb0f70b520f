// The run spine end to end: modes, the search for Steam, the share store and the listing.
#include "files/files.h"
#include "support/zel_test.h"
#include "text/text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

using namespace zel_test;

namespace {

const std::string header = "Shares:\n  stat pri   lender name      lender ID   last use\n";

}  // namespace

TEST(RunSpine, first_run_without_steam_creates_settings_and_says_where_it_looked)
{
    temp_dir root;
    auto work = root.path() / "a" / "b";
    fs::create_directories(work);
    auto result = run_zel(work, {"-l"});
    EXPECT_EQ(result.status, 1);
    // Absolute paths: the run may have been started from anywhere.
    const fs::path real_root = fs::canonical(root.path());
    EXPECT_EQ(result.out.substr(0, result.out.find('\n') + 1),
              "Can't find " + (real_root / "steam.sh").string() + "\n");
    EXPECT_NE(result.out.find("You might need to edit " + (real_root / "a/b/zel-settings.json").string() +
                              " to point to the steam directory"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(work / "zel-settings.json"), default_settings_text());
}

TEST(RunSpine, config_in_the_steam_directory_itself_is_found_and_stored)
{
    steam_tree tree;
    fs::rename(tree.data() / "config", tree.steam() / "config");
    auto result = tree.run({"-l"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, header);
    EXPECT_EQ(read_file(tree.settings()).find("\"steampath2\": \"../../\"") != std::string::npos, true)
        << read_file(tree.settings());
}

TEST(RunSpine, missing_config_names_the_last_candidate)
{
    steam_tree tree;
    fs::remove(tree.config());
    auto result = tree.run({"-l"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "Can't find " + fs::canonical(tree.data()).string() + "/config/config.vdf\n" +
                              "You might need to edit " + fs::canonical(tree.work()).string() +
                              "/zel-settings.json to point to the steam directory\n");
    EXPECT_EQ(read_file(tree.settings()), default_settings_text());
}

TEST(RunSpine, option_errors_write_nothing)
{
    struct error_case {
        std::vector<std::string> arguments;
        int status;
        std::string out;
    };
    const error_case cases[] = {
        {{"-f", "10", "-e", "1"}, 1, "ERROR: special features are incompatible with other options\n"},
        {{"-f", "10", "-g"}, 1, "ERROR: special features are incompatible with other options\n"},
        {{"-E", "-D"}, 2, ""},
        {{"--bogus"}, 2, ""},
    };
    for (const auto& test : cases) {
        steam_tree tree;
        auto result = tree.run(test.arguments);
        EXPECT_EQ(result.status, test.status) << test.arguments[0];
        EXPECT_EQ(result.out, test.out);
        if (test.status == 2) {
            EXPECT_EQ(result.err.rfind("usage: zel-select", 0), 0u) << result.err;
        }
        EXPECT_FALSE(fs::exists(tree.settings()));
        EXPECT_FALSE(fs::exists(tree.disabled()));
    }
}

TEST(RunSpine, list_with_locate_prints_only_the_listing)
{
    steam_tree tree(config_vdf({{"101", 1700000000}}, {{"101", "Lender A"}}));
    auto result = tree.run({"-l", "-f", "70"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, header + "  on     1   Lender A               101   Tue Nov 14 22:13:20 2023\n");
}

TEST(ShareStore, listing_shows_enabled_then_disabled_shares_with_names_padded_by_characters)
{
    steam_tree tree(
        config_vdf({{"101", 1700000000}, {"20202", 0}},
                   {{"101", "Lender A"}, {"20202", "Ångström Ölund Ærø Lx"}, {"303", "Twenty characters!!!"}}));
    write_file(tree.disabled(), disabled_vdf({{"303", 1600000000}}));
    auto result = tree.run({"-l"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, header + "  on     1   Lender A               101   Tue Nov 14 22:13:20 2023\n"
                                   "  on     2   Ångström Ölund Ærø Lx     20202   Thu Jan  1 00:00:00 1970\n"
                                   "  off    3   Twenty characters!!!       303   Sun Sep 13 12:26:40 2020\n");
}

TEST(ShareStore, names_are_padded_by_terminal_columns_so_the_lender_ids_line_up)
{
    const std::vector<std::pair<std::string, std::string>> names = {
        {"101", "山田太郎"},
        {"102", "😀😀 Grace"},
        {"103", "שלום עולם"},
        {"104", "Alan"},
        {"105", "Rene\u0301 Noe\u0308l"},
        {"106", "\U0001F469\u200D\U0001F4BB Ada"},  // one emoji to the eye, four columns to the terminal
        {"107", "ＡＢＣ"},
        {"108", "日本語の名前です"},      // exactly the column's 16
        {"109", "東京都千代田区丸の内"},  // 20 columns in 10 code points: printed whole
    };
    std::vector<device> devices;
    for (const auto& [uid, name] : names)
        devices.push_back({uid});
    steam_tree tree(config_vdf(devices, names));
    auto result = tree.run({"-l"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, header + "  on     1   山田太郎"
                                   "               101   Thu Jan  1 00:00:00 1970\n"
                                   "  on     2   😀😀 Grace"
                                   "             102   Thu Jan  1 00:00:00 1970\n"
                                   "  on     3   שלום עולם"
                                   "              103   Thu Jan  1 00:00:00 1970\n"
                                   "  on     4   Alan"
                                   "                   104   Thu Jan  1 00:00:00 1970\n"
                                   "  on     5   Rene\u0301 Noe\u0308l"
                                   "              105   Thu Jan  1 00:00:00 1970\n"
                                   "  on     6   \U0001F469\u200D\U0001F4BB Ada"
                                   "               106   Thu Jan  1 00:00:00 1970\n"
                                   "  on     7   ＡＢＣ"
                                   "                 107   Thu Jan  1 00:00:00 1970\n"
                                   "  on     8   日本語の名前です"
                                   "       108   Thu Jan  1 00:00:00 1970\n"
                                   "  on     9   東京都千代田区丸の内"
                                   "       109   Thu Jan  1 00:00:00 1970\n");
    // Every ID but the one after the over-wide name ends in the header's column.
    std::istringstream lines(result.out);
    std::string line;
    std::getline(lines, line);
    std::vector<std::size_t> id_ends;
    while (std::getline(lines, line))
        id_ends.push_back(display_width(line.substr(0, line.rfind("   "))));
    EXPECT_EQ(id_ends, std::vector<std::size_t>({39, 39, 39, 39, 39, 39, 39, 39, 39, 43}));
}

TEST(ShareStore, control_characters_in_names_and_ids_are_listed_as_escapes_and_stored_unchanged)
{
    // A friend chooses the name; a line feed would print a forged share line.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"101", "\x1b[2J\x1b[H"},
        {"102", "Eve\nForged"},
        {"103", "Csi\xc2\x9b"
                "2J"},
        {"104", "Del\x7f"},
        {"105", "\x1b]0;pwned\x07"},
        {"9\x1b[2J", "Zo\xc3\xab\tTab"},
    };
    // The text format writes a line feed as \n; 105 is named by its friends list.
    const std::string config = config_vdf({{"101"}, {"102"}, {"103"}, {"104"}, {"105"}, {"9\x1b[2J"}},
                                          {names[0], {"102", "Eve\\nForged"}, names[2], names[3], names[5]});
    steam_tree tree(config);
    write_file(tree.data() / "userdata" / "100" / "config" / "localconfig.vdf",
               localconfig_vdf({{"105", "\x1b]0;pwned\x07"}}));
    auto result = tree.run({"-l"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, header + R"(  on     1   \x1b[2J\x1b[H          101   Thu Jan  1 00:00:00 1970
  on     2   Eve\x0aForged          102   Thu Jan  1 00:00:00 1970
  on     3   Csi\u009b2J            103   Thu Jan  1 00:00:00 1970
  on     4   Del\x7f                104   Thu Jan  1 00:00:00 1970
  on     5   \x1b]0;pwned\x07       105   Thu Jan  1 00:00:00 1970
  on     6   Zoë\x09Tab        9\x1b[2J   Thu Jan  1 00:00:00 1970
)");
    EXPECT_EQ(read_file(tree.config()), config);
    const auto cached = nlohmann::json::parse(read_file(tree.settings()))["namecache"]["content"];
    for (const auto& [uid, name] : names)
        EXPECT_EQ(cached.value(uid, std::string()), name);
}

TEST(ShareStore, no_shares_lists_the_header_only_says_why_and_creates_the_disabled_file)
{
    steam_tree tree;
    auto result = tree.run({"-l"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, header);
    EXPECT_EQ(result.err, "zel-select: no lender has authorised this computer, so there are no shares\n");
    EXPECT_EQ(read_file(tree.disabled()), "\"InstallConfigStore\"\n{\n\t\"AuthorizedDevice\"\n\t{\n\t}\n}\n");

    // Shares that are all disabled are shares: nothing to say.
    write_file(tree.disabled(), disabled_vdf({{"1"}}));
    result = tree.run({"-l"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
}

TEST(ShareStore, ten_digit_lender_ids_widen_the_id_column_for_every_line)
{
    steam_tree tree(
        config_vdf({{"1234567890", 1700000000}, {"101", 1700000000}}, {{"1234567890", "Ten"}, {"101", "Three"}}));
    auto result = tree.run({"-l"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Shares:\n  stat pri   lender name       lender ID   last use\n"
                          "  on     1   Ten              1234567890   Tue Nov 14 22:13:20 2023\n"
                          "  on     2   Three                   101   Tue Nov 14 22:13:20 2023\n");
}

namespace {

const std::string section_missing =
    "zel-select: Steam's section InstallConfigStore > AuthorizedDevice is missing from "
    "../../steam/config/config.vdf: every share is disabled, in zel-disabled.vdf; enabling one (-e, -E or the "
    "window) creates the section again\n";

}  // namespace

TEST(ShareStore, without_authorized_device_the_disabled_shares_are_listed_and_nothing_is_written)
{
    const std::string config = config_vdf_without_devices({{"101", "Ada"}});
    steam_tree tree(config);
    const std::string disabled = disabled_vdf({{"101", 1700000000}, {"202"}});
    write_file(tree.disabled(), disabled);
    auto result = tree.run({"-l"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, header + "  off    1   Ada                    101   Tue Nov 14 22:13:20 2023\n"
                                   "  off    2   Unknown Lender         202   Thu Jan  1 00:00:00 1970\n");
    EXPECT_EQ(result.err, section_missing);
    EXPECT_EQ(read_file(tree.config()), config);
    EXPECT_EQ(read_file(tree.disabled()), disabled);
}

TEST(ShareStore, a_current_clients_configuration_strands_no_disabled_share)
{
    // Neither AuthorizedDevice nor AuthorizedLender: Steam keeps no family sharing at all.
    const std::string config = "\"InstallConfigStore\"\n{\n\t\"Software\"\n\t{\n\t}\n}\n";
    steam_tree tree(config);
    write_file(tree.disabled(), disabled_vdf({{"101"}, {"202"}}));
    auto result = tree.run({"-l"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, header + "  off    1   Unknown Lender         101   Thu Jan  1 00:00:00 1970\n"
                                   "  off    2   Unknown Lender         202   Thu Jan  1 00:00:00 1970\n");
    EXPECT_EQ(result.err, section_missing);
    EXPECT_EQ(read_file(tree.config()), config);

    result = tree.run({"-e", "202"});
    EXPECT_EQ(result.status, 0) << result.err;
    // The section comes back as the store's last entry, as the disabled-shares file holds it.
    const std::string in_disabled_file = disabled_vdf({{"202"}});
    const auto section_start = in_disabled_file.find("\t\"AuthorizedDevice\"");
    const std::string section = in_disabled_file.substr(section_start, in_disabled_file.rfind("}\n") - section_start);
    EXPECT_EQ(read_file(tree.config()), "\"InstallConfigStore\"\n{\n\t\"Software\"\n\t{\n\t}\n" + section + "}\n");
    EXPECT_EQ(read_file(tree.disabled()), disabled_vdf({{"101"}}));
}

TEST(ShareStore, without_authorized_device_an_old_layout_is_upgraded_and_the_section_stays_missing)
{
    steam_tree tree(config_vdf_without_devices({{"1", "One"}}));
    std::string old_layout = disabled_vdf({{"1"}});
    old_layout.insert(old_layout.rfind("}\n"), "\t\"AuthorizedLender\"\n\t{\n\t\t\"2\"\t\t\"Two\"\n\t}\n");
    write_file(tree.disabled(), old_layout);
    auto result = tree.run({"-l"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "upgrading data format to 0.0.3\n" + header +
                              "  off    1   One                      1   Thu Jan  1 00:00:00 1970\n");
    EXPECT_EQ(result.err, section_missing);
    EXPECT_EQ(read_file(tree.config()), config_vdf_without_devices({{"1", "One"}, {"2", "Two"}}));
    EXPECT_EQ(read_file(tree.disabled()), disabled_vdf({{"1"}}));
}

TEST(ShareStore, a_configuration_without_authorisations_creates_no_disabled_file_and_saves_nothing)
{
    for (const auto& config : {config_vdf_without_devices(), std::string("\"InstallConfigStore\"\n{\n}\n")}) {
        steam_tree tree(config);
        // The first run creates the settings file, as every first run does, and nothing else.
        auto result = tree.run({"-l"});
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("holds no family-sharing authorisations"), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(tree.disabled()));
        EXPECT_EQ(read_file(tree.settings()), default_settings_text());
        const auto settings = stamp(tree.settings());
        for (const std::vector<std::string>& arguments : {std::vector<std::string>{"-l"}, {"-E"}, {"-d", "1"}}) {
            result = tree.run(arguments);
            EXPECT_EQ(result.status, 1) << arguments[0];
            EXPECT_FALSE(fs::exists(tree.disabled())) << arguments[0];
            EXPECT_EQ(state_of(tree.settings()), settings) << arguments[0];
            EXPECT_EQ(read_file(tree.config()), config);
        }
    }
}

TEST(ShareStore, priority_order_keeps_known_ids_and_appends_new_ones)
{
    steam_tree tree(config_vdf({{"1"}, {"2"}, {"3"}}));
    write_file(tree.disabled(), disabled_vdf({{"4"}, {"2"}}));
    write_file(tree.settings(), "{\"order\": [\"9\", \"3\", \"4\", \"1\"]}");
    auto result = tree.run({"-l"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, header + "  on     1   Unknown Lender           3   Thu Jan  1 00:00:00 1970\n"
                                   "  off    2   Unknown Lender           4   Thu Jan  1 00:00:00 1970\n"
                                   "  on     3   Unknown Lender           1   Thu Jan  1 00:00:00 1970\n"
                                   "  on     4   Unknown Lender           2   Thu Jan  1 00:00:00 1970\n");
    EXPECT_NE(read_file(tree.settings())
                  .find("\"order\": [\n        \"3\",\n        \"4\",\n        \"1\",\n        \"2\"\n    ]"),
              std::string::npos)
        << read_file(tree.settings());
}

TEST(ShareStore, old_layout_disabled_file_is_upgraded_once)
{
    steam_tree tree(config_vdf({{"1"}}, {{"1", "One"}}));
    write_file(tree.disabled(), "\"InstallConfigStore\"\n{\n\t\"AuthorizedDevice\"\n\t{\n\t}\n"
                                "\t\"AuthorizedLender\"\n\t{\n\t\t\"2\"\t\t\"Two\"\n\t\t\"3\"\t\t\"Three\"\n\t}\n}\n");
    auto result = tree.run({"-l"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "upgrading data format to 0.0.3\n" + header +
                              "  on     1   One                      1   Thu Jan  1 00:00:00 1970\n");
    EXPECT_EQ(read_file(tree.config()), config_vdf({{"1"}}, {{"1", "One"}, {"2", "Two"}, {"3", "Three"}}));
    EXPECT_EQ(read_file(tree.disabled()), "\"InstallConfigStore\"\n{\n\t\"AuthorizedDevice\"\n\t{\n\t}\n}\n");

    result = tree.run({"-l"});
    EXPECT_EQ(result.out.find("upgrading"), std::string::npos);
}

TEST(ShareStore, old_layout_is_read_but_not_upgraded_beside_a_run_holding_the_lock)
{
    // Lender 2's name stands only in the older layout's place.
    steam_tree tree(config_vdf({{"1"}, {"2"}}, {{"1", "One"}}));
    const std::string old_disabled = "\"InstallConfigStore\"\n{\n\t\"AuthorizedDevice\"\n\t{\n\t}\n"
                                     "\t\"AuthorizedLender\"\n\t{\n\t\t\"2\"\t\t\"Two\"\n\t}\n}\n";
    write_file(tree.disabled(), old_disabled);
    files::directory_lock window;
    ASSERT_TRUE(window.acquire(tree.work().string(), std::chrono::milliseconds(0)));
    auto result = tree.run({"-l"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, header + "  on     1   One                      1   Thu Jan  1 00:00:00 1970\n"
                                   "  on     2   Two                      2   Thu Jan  1 00:00:00 1970\n");
    EXPECT_EQ(read_file(tree.config()), config_vdf({{"1"}, {"2"}}, {{"1", "One"}}));
    EXPECT_EQ(read_file(tree.disabled()), old_disabled);
    EXPECT_FALSE(fs::exists(tree.settings()));
}

TEST(ShareStore, bad_steam_files_end_the_run_and_change_nothing)
{
    struct bad_case {
        const char* what;
        std::string config;
        std::string disabled;
        std::string message;
    };
    const std::string good_disabled = disabled_vdf({{"2"}});
    // Without AuthorizedDevice a share of the disabled-shares file is still listed: none here.
    const std::string no_disabled_shares = disabled_vdf({});
    const bad_case cases[] = {
        {"no AuthorizedDevice", "\"InstallConfigStore\"\n{\n\t\"AuthorizedLender\"\n\t{\n\t}\n}\n", no_disabled_shares,
         "config.vdf: this Steam configuration holds no family-sharing authorisations (no section "
         "InstallConfigStore > AuthorizedDevice)"},
        {"AuthorizedDevice that is no section",
         "\"InstallConfigStore\"\n{\n\t\"AuthorizedDevice\"\t\"\"\n\t\"AuthorizedLender\"\n\t{\n\t}\n}\n",
         good_disabled, "this Steam configuration holds no family-sharing authorisations"},
        {"no InstallConfigStore", "\"Other\"\n{\n}\n", good_disabled,
         "this Steam configuration holds no family-sharing authorisations"},
        {"no AuthorizedLender", "\"InstallConfigStore\"\n{\n\t\"AuthorizedDevice\"\n\t{\n\t}\n}\n", good_disabled,
         "no section InstallConfigStore > AuthorizedLender"},
        {"unclosed section", "\"InstallConfigStore\"\n{\n\t\"AuthorizedDevice\"\n\t{\n\t}\n", good_disabled,
         "config.vdf"},
        {"invalid UTF-8", config_vdf({{"1"}}, {{"1", "bad \xff name"}}), good_disabled, "config.vdf"},
        {"broken disabled file", config_vdf({{"1"}}), "\"InstallConfigStore\"\n{\n}\n}\n", "zel-disabled.vdf"},
        {"old layout without AuthorizedLender in config",
         "\"InstallConfigStore\"\n{\n\t\"AuthorizedDevice\"\n\t{\n\t}\n}\n",
         "\"InstallConfigStore\"\n{\n\t\"AuthorizedDevice\"\n\t{\n\t}\n\t\"AuthorizedLender\"\n\t{"
         "\n\t\t\"2\"\t\"x\"\n\t}\n}\n",
         "no section InstallConfigStore > AuthorizedLender"},
    };
    for (const auto& test : cases) {
        steam_tree tree(test.config);
        write_file(tree.disabled(), test.disabled);
        for (const auto& arguments : {std::vector<std::string>{"-l"}, std::vector<std::string>{"-e", "2"}}) {
            auto result = tree.run(arguments);
            EXPECT_EQ(result.status, 1) << test.what;
            EXPECT_EQ(result.err.rfind("zel-select: error: ", 0), 0u) << test.what << ": " << result.err;
            EXPECT_NE(result.err.find(test.message), std::string::npos) << test.what << ": " << result.err;
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
            EXPECT_EQ(read_file(tree.config()), test.config) << test.what;
            EXPECT_EQ(read_file(tree.disabled()), test.disabled) << test.what;
            EXPECT_FALSE(fs::exists(tree.config().string() + ".new"));
        }
    }
}

TEST(ShareStore, same_lender_in_both_files_is_one_enabled_share_and_leaves_the_disabled_file_on_write)
{
    steam_tree tree(config_vdf({{"1"}, {"2"}}));
    write_file(tree.disabled(), disabled_vdf({{"2"}, {"3"}}));
    auto result = tree.run({"-l"});
    EXPECT_EQ(result.out, header + "  on     1   Unknown Lender           1   Thu Jan  1 00:00:00 1970\n"
                                   "  on     2   Unknown Lender           2   Thu Jan  1 00:00:00 1970\n"
                                   "  off    3   Unknown Lender           3   Thu Jan  1 00:00:00 1970\n");
    result = tree.run({"-e", "1"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(tree.disabled()), disabled_vdf({{"3"}}));
    EXPECT_EQ(read_file(tree.config()), config_vdf({{"1"}, {"2"}}));
}
