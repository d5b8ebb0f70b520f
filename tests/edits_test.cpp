// Share edits from the command line, end to end: what ends enabled, the priority order,
// and the files as rewritten.
#include "support/zel_test.h"

#include <gtest/gtest.h>

using namespace zel_test;

namespace {

// Four shares, named A to D by Steam, all enabled, in this priority order.
const std::vector<std::pair<std::string, std::string>> lenders = {
    {"101", "A"}, {"202", "B"}, {"303", "C"}, {"404", "D"}};

struct edit_case {
    std::vector<std::string> arguments;
    std::string enabled;   // lender IDs of config.vdf, in file order
    std::string disabled;  // lender IDs of zel-disabled.vdf, in file order
};

std::vector<device> devices_of(const std::string& ids)
{
    std::vector<device> devices;
    std::size_t position = 0;
    while (position < ids.size()) {
        auto blank = ids.find(' ', position);
        if (blank == std::string::npos)
            blank = ids.size();
        auto uid = ids.substr(position, blank - position);
        devices.push_back({uid, std::stoll(uid) * 1000});
        position = blank + 1;
    }
    return devices;
}

void check_edit(const edit_case& test, const std::string& start_enabled, const std::string& start_disabled)
{
    steam_tree tree(config_vdf(devices_of(start_enabled), lenders));
    write_file(tree.disabled(), disabled_vdf(devices_of(start_disabled)));
    auto result = tree.run(test.arguments);
    std::string arguments;
    for (const auto& argument : test.arguments)
        arguments += argument + " ";
    ASSERT_EQ(result.status, 0) << arguments << result.err;
    // The entries move whole, in priority order; everything else stays as it was.
    EXPECT_EQ(read_file(tree.config()), config_vdf(devices_of(test.enabled), lenders)) << arguments;
    EXPECT_EQ(read_file(tree.disabled()), disabled_vdf(devices_of(test.disabled))) << arguments;
}

}  // namespace

TEST(ShareEdits, enable_and_disable_follow_the_fixed_order_of_steps)
{
    const edit_case cases[] = {
        {{"-e", "A", "B"}, "101 202 303 404", ""},
        {{"-d", "A", "-e", "A"}, "202 303 404", "101"},
        {{"-e", "A", "-d", "101"}, "202 303 404", "101"},
        {{"-E", "-d", "C"}, "101 202 404", "303"},
        {{"-d", "C", "-E"}, "101 202 404", "303"},
        {{"-D", "-e", "B"}, "202", "101 303 404"},
        {{"-D"}, "", "101 202 303 404"},
        {{"--disable-others", "--enable", "B", "--enable", "D"}, "202 404", "101 303"},
    };
    for (const auto& test : cases)
        check_edit(test, "101 202 303 404", "");
}

TEST(ShareEdits, enabling_moves_entries_back_from_the_disabled_file)
{
    const edit_case cases[] = {
        {{"-e", "B", "-e", "C"}, "101 202 303", "404"},
        {{"-E"}, "101 202 303 404", ""},
        {{"-E", "-d", "A"}, "202 303 404", "101"},
        {{"-e", "D"}, "101 404", "202 303"},
        {{"-e", "A"}, "101", "202 303 404"},  // a change that changes nothing still rewrites
    };
    for (const auto& test : cases)
        check_edit(test, "101", "202 303 404");
}

TEST(ShareEdits, priority_moves)
{
    const edit_case cases[] = {
        {{"-H", "B"}, "202 101 303 404", ""},
        {{"-H", "C", "B"}, "303 202 101 404", ""},
        {{"-L", "A"}, "202 303 404 101", ""},
        {{"-L", "A", "B"}, "303 404 101 202", ""},
        {{"-H", "A", "-L", "A"}, "101 202 303 404", ""},
        {{"-L", "A", "-H", "A"}, "101 202 303 404", ""},
        {{"-H", "C", "C", "-H", "303"}, "303 101 202 404", ""},
        {{"-H", "D", "-L", "B", "-H", "C", "-L", "A"}, "404 303 202 101", ""},
        {{"-H", "B", "-d", "B"}, "101 303 404", "202"},
        {{"-H", "nobody"}, "101 202 303 404", ""},
    };
    for (const auto& test : cases)
        check_edit(test, "101 202 303 404", "");
}

TEST(ShareEdits, unknown_items_are_reported_in_option_order_before_the_listing)
{
    steam_tree tree(config_vdf({{"101"}, {"202"}}, {{"101", "A"}, {"202", "B"}}));
    auto result = tree.run({"-L", "l1", "-H", "h1", "A", "-d", "d1", "-e", "e1", "e2", "-e", "a"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Error: can't find e1\nError: can't find e2\nError: can't find a\nError: can't find d1\n"
                          "Error: can't find h1\nError: can't find l1\n"
                          "Shares:\n  stat pri   lender name      lender ID   last use\n"
                          "  on     1   A                      101   Thu Jan  1 00:00:00 1970\n"
                          "  on     2   B                      202   Thu Jan  1 00:00:00 1970\n");
}

TEST(ShareEdits, listing_after_an_edit_names_every_lender_as_the_listing_does)
{
    // 202 bears a name typed in the window, 303 none at all.
    steam_tree tree(config_vdf({{"101"}, {"202"}, {"303"}}, {{"101", "A"}}));
    write_file(tree.settings(), R"({"namecache": {"fallback": {"202": "Typed"}}})");
    const std::string listing = "Shares:\n  stat pri   lender name      lender ID   last use\n"
                                "  on     1   Typed                  202   Thu Jan  1 00:00:00 1970\n"
                                "  on     2   A                      101   Thu Jan  1 00:00:00 1970\n"
                                "  on     3   Unknown Lender         303   Thu Jan  1 00:00:00 1970\n";
    auto edited = tree.run({"-H", "Typed"});
    EXPECT_EQ(edited.status, 0) << edited.err;
    EXPECT_EQ(edited.out, listing);
    EXPECT_EQ(tree.run({"-l"}).out, listing);
    EXPECT_NE(
        read_file(tree.settings()).find("\"order\": [\n        \"202\",\n        \"101\",\n        \"303\"\n    ]"),
        std::string::npos);
}

TEST(ShareEdits, list_together_with_an_edit_prints_one_listing)
{
    steam_tree tree(config_vdf({{"101"}}, {{"101", "A"}}));
    auto result = tree.run({"-l", "-d", "A"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Shares:\n  stat pri   lender name      lender ID   last use\n"
                          "  off    1   A                      101   Thu Jan  1 00:00:00 1970\n");
}

TEST(ShareEdits, without_authorized_device_an_enable_puts_the_section_back_and_nothing_else_changes_steams_file)
{
    // Steam's config.vdf has lost AuthorizedDevice; every share waits in zel-disabled.vdf.
    const std::string missing =
        "zel-select: Steam's section InstallConfigStore > AuthorizedDevice is missing from "
        "../../steam/config/config.vdf: every share is disabled, in zel-disabled.vdf; enabling one (-e, -E or the "
        "window) creates the section again\n";
    struct missing_case {
        std::vector<std::string> arguments;
        std::string enabled;  // empty: config.vdf stays without the section
        std::string disabled;
    };
    const missing_case cases[] = {
        {{"-e", "A"}, "101", "202 303"},       {{"-E"}, "101 202 303", ""},
        {{"-E", "-d", "B"}, "101 303", "202"}, {{"-L", "A", "-e", "A", "C"}, "303 101", "202"},
        {{"-d", "A"}, "", "101 202 303"},      {{"-H", "C"}, "", "303 101 202"},
        {{"-D"}, "", "101 202 303"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.arguments[0] + " " + (test.arguments.size() > 1 ? test.arguments[1] : ""));
        steam_tree tree(config_vdf_without_devices(lenders));
        write_file(tree.disabled(), disabled_vdf(devices_of("101 202 303")));
        auto result = tree.run(test.arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(read_file(tree.config()), test.enabled.empty()
                                                ? config_vdf_without_devices(lenders)
                                                : config_vdf_with_devices_last(devices_of(test.enabled), lenders));
        EXPECT_EQ(read_file(tree.disabled()), disabled_vdf(devices_of(test.disabled)));
        // The listing after the edit says so while the section is still missing.
        EXPECT_EQ(result.err, test.enabled.empty() ? missing : "");
        EXPECT_EQ(result.out.find("  on ") != std::string::npos, !test.enabled.empty()) << result.out;
    }
}

TEST(ShareEdits, the_section_put_back_takes_the_files_line_ends_and_indentation)
{
    struct layout_case {
        const char* what;
        std::string config;
        std::string enabled;  // what -e 101 leaves
    };
    const std::string entry = "\t\t\"101\"\r\n\t\t{\r\n\t\t\t\"timeused\"\t\t\"7\"\r\n\t\t}\r\n";
    const std::string lenders_crlf = "    \"AuthorizedLender\"\r\n    {\r\n    }\r\n";
    const layout_case cases[] = {
        {"CR LF, four blanks", "\"InstallConfigStore\"\r\n{\r\n" + lenders_crlf + "}\r\n",
         "\"InstallConfigStore\"\r\n{\r\n" + lenders_crlf + "    \"AuthorizedDevice\"\r\n    {\r\n" + entry +
             "    }\r\n}\r\n"},
        {"one-line neighbour, no last line end", "\"InstallConfigStore\"\n{\n  \"AuthorizedLender\" { }\n}",
         "\"InstallConfigStore\"\n{\n  \"AuthorizedLender\" { }\n  \"AuthorizedDevice\"\n  {\n" + entry + "  }\n}"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        steam_tree tree(test.config);
        const std::string disabled =
            "\"InstallConfigStore\"\r\n{\r\n\t\"AuthorizedDevice\"\r\n\t{\r\n" + entry + "\t}\r\n}\r\n";
        write_file(tree.disabled(), disabled);
        auto result = tree.run({"-e", "101"});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(read_file(tree.config()), test.enabled);
    }

    // A closing brace that shares its line with the last entry leaves no line to put it before.
    const std::string joined = "\"InstallConfigStore\"\n{\n\t\"AuthorizedLender\"\n\t{\n\t} }\n";
    steam_tree tree(joined);
    const std::string disabled = disabled_vdf({{"101"}});
    write_file(tree.disabled(), disabled);
    auto result = tree.run({"-e", "101"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.rfind("zel-select: error: ../../steam/config/config.vdf", 0), 0u) << result.err;
    EXPECT_EQ(read_file(tree.config()), joined);
    EXPECT_EQ(read_file(tree.disabled()), disabled);
}
