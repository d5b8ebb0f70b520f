// Bad inputs end to end: files that other programs wrote (or broke) and odd command-line
// values. Each case ends with the documented exit status and one clear line naming the file,
// never with a signal or a sanitizer report, and leaves every file as it was.
#include "support/zel_test.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

using namespace zel_test;

namespace {

const std::vector<std::pair<std::string, std::string>> lenders = {{"101", "A"}, {"202", "B"}};

std::string good_config()
{
    return config_vdf({{"101", 1}, {"202", 2}}, lenders);
}

/// What a tree holds: each path below the root with its kind and its bytes (hashed).
std::map<std::string, std::string> snapshot(const fs::path& root)
{
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const auto& entry = *it;
        auto name = fs::relative(entry.path(), root).string();
        std::error_code error;
        if (entry.is_symlink(error)) {
            files[name] = "link to " + fs::read_symlink(entry.path(), error).string();
        } else if (entry.is_regular_file(error)) {
            auto bytes = read_file(entry.path());
            files[name] = "file of " + std::to_string(bytes.size()) + " bytes, hash " +
                          std::to_string(std::hash<std::string>()(bytes));
        } else {
            files[name] = entry.is_directory(error) ? "directory" : "other";
        }
    }
    return files;
}

/// A tree with two enabled shares, one disabled, and the settings of a first run.
struct prepared_tree {
    prepared_tree() : tree(good_config())
    {
        write_file(tree.disabled(), disabled_vdf({{"303", 3}}));
        auto first = tree.run({"-l"});
        EXPECT_EQ(first.status, 0) << first.err;
    }
    steam_tree tree;
};

struct bad_case {
    std::string what;
    std::function<void(const steam_tree&)> spoil;
    std::string message;  // part of the one error line
    std::vector<std::vector<std::string>> runs = {{"-l"}, {"-d", "101", "-H", "202"}};
    bool settings_may_change = false;
    int status = 1;
    bool on_standard_output = false;  // setup errors print their lines there
};

void check_case(const bad_case& test)
{
    SCOPED_TRACE(test.what);
    prepared_tree prepared;
    const steam_tree& tree = prepared.tree;
    test.spoil(tree);
    auto before = snapshot(tree.root());
    if (test.settings_may_change)
        before.erase(fs::relative(tree.settings(), tree.root()).string());
    for (const auto& arguments : test.runs) {
        SCOPED_TRACE(arguments.front());
        auto result = run_zel(tree.work(), arguments, {}, 60);
        EXPECT_EQ(result.status, test.status) << result.out << result.err;
        if (test.on_standard_output) {
            EXPECT_NE(result.out.find(test.message), std::string::npos) << result.out;
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_EQ(result.err.rfind("zel-select: error: ", 0), 0u) << result.err;
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err.substr(0, 2000);
            EXPECT_NE(result.err.find(test.message), std::string::npos) << result.err.substr(0, 2000);
            EXPECT_LT(result.err.size(), 400u) << "a short message: " << result.err.substr(0, 2000);
        }
        auto after = snapshot(tree.root());
        if (test.settings_may_change)
            after.erase(fs::relative(tree.settings(), tree.root()).string());
        after.erase("steam.log");
        EXPECT_EQ(after, before) << "the files changed";
    }
}

std::function<void(const steam_tree&)> config_text(std::string text)
{
    return [text](const steam_tree& tree) { write_file(tree.config(), text); };
}

std::function<void(const steam_tree&)> disabled_text(std::string text)
{
    return [text](const steam_tree& tree) { write_file(tree.disabled(), text); };
}

std::function<void(const steam_tree&)> settings_text(std::string text)
{
    return [text](const steam_tree& tree) { write_file(tree.settings(), text); };
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

std::string nested(const std::string& key, int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "\"" + key + "\"\n{\n";
    for (int i = 0; i < depth; ++i)
        text += "}\n";
    return text;
}

}  // namespace

TEST(BadInputs, truncated_config_fails_at_every_cut_and_changes_nothing)
{
    const std::string config = good_config();
    // Every cut before the last closing brace leaves a section open or a key without value.
    int cuts = 0;
    for (std::size_t cut = 1; cut + 2 < config.size(); cut += 13, ++cuts)
        check_case({"cut after byte " + std::to_string(cut), config_text(config.substr(0, cut)), "config.vdf: line "});
    std::cout << "[ figures  ] " << cuts << " truncated config.vdf files\n";
}

TEST(BadInputs, broken_text_files_end_the_run_with_one_line_naming_the_file)
{
    const std::string config = good_config();
    const bad_case cases[] = {
        {"stray closing brace in config.vdf", config_text(replaced(config, "\t\"AuthorizedLender\"", "}\n\t\"AuthorizedLender\"")),
         "config.vdf: line "},
        {"missing opening brace in config.vdf", config_text(replaced(config, "\"AuthorizedDevice\"\n\t{\n", "\"AuthorizedDevice\"\n")),
         "config.vdf: line "},
        {"opening brace without a key", config_text("{\n" + config), "config.vdf: line 1"},
        {"unclosed quote in config.vdf", config_text(replaced(config, "\"Music\"", "\"Music")), "config.vdf: line "},
        {"surrogate code point in config.vdf", config_text(replaced(config, "\"A\"", "\"\xED\xA0\x80\"")),
         "config.vdf: line "},
        {"overlong form in zel-disabled.vdf", disabled_text(replaced(disabled_vdf({{"303", 3}}), "Computer", "\xC0\xAF")),
         "zel-disabled.vdf: line "},
        {"NUL byte in config.vdf", config_text(replaced(config, "Computer of 101", std::string("Comp\0ter", 8))),
         "config.vdf: line "},
        {"NUL byte in zel-disabled.vdf", disabled_text(std::string("\"InstallConfigStore\"\0{}", 23)),
         "zel-disabled.vdf: line 1"},
        {"config.vdf nested 100000 deep", config_text(nested("InstallConfigStore", 100000)),
         "nested deeper than"},
        {"zel-disabled.vdf nested 5000 deep", disabled_text(nested("InstallConfigStore", 5000)),
         "nested deeper than"},
        {"friends list nested 100000 deep",
         [](const steam_tree& tree) {
             // Lender 101 has no name anywhere, so the friends lists are read.
             write_file(tree.config(), config_vdf({{"101", 1}}));
             write_file(tree.settings(), "{}");
             write_file(tree.data() / "userdata" / "7" / "config" / "localconfig.vdf",
                        nested("UserLocalConfigStore", 100000));
         },
         "localconfig.vdf: line ", {{"-l"}}},
    };
    for (const auto& test : cases)
        check_case(test);
}

TEST(BadInputs, a_100_mb_line_is_read_and_reported_briefly)
{
    // A key of 100 MB without a value: the message quotes only its beginning.
    std::string text = "\"InstallConfigStore\"\n{\n";
    text += std::string(100u << 20, 'k');
    text += "\n}\n";
    check_case({"100 MB line in config.vdf", config_text(text), "config.vdf: line 3", {{"-l"}}});
}

TEST(BadInputs, settings_of_the_wrong_shape_end_the_run_before_anything_is_written)
{
    const std::pair<std::string, std::string> cases[] = {
        {R"({"steampath": 3})", R"("steampath" must be)"},
        {R"({"steampath2": null})", R"("steampath2" must be)"},
        {R"({"order": "101"})", R"("order" must be)"},
        {R"({"order": ["101", 202]})", R"("order" must be)"},
        {R"({"namecache": []})", R"("namecache" must be)"},
        {R"({"namecache": {"time": "0"}})", R"("time" in "namecache" must be)"},
        {R"({"namecache": {"content": {"101": 1}}})", R"("content" in "namecache" must be)"},
        {R"({"namecache": {"fallback": ["A"]}})", R"("fallback" in "namecache" must be)"},
        {R"({"autoquit": 1})", R"("autoquit" must be)"},
        {R"({"autostart": "true"})", R"("autostart" must be)"},
        {R"({"autorestart": null})", R"("autorestart" must be)"},
        {R"(["steampath", "../.."])", "the top level must be an object"},
        {R"("../..")", "the top level must be an object"},
        {std::string("{\"steampath\": \"../\0..\"}", 23), "not valid JSON"},
        {R"({"order": [)", "not valid JSON"},
        // A number too large for a double is a settings fault like any other.
        {R"({"namecache": {"time": 1e400}})", ""},
    };
    for (const auto& [text, message] : cases)
        check_case({"settings " + text, settings_text(text), "zel-settings.json: " + message, {{"-l"}, {"-d", "101"}}});
}

TEST(BadInputs, other_things_where_files_are_expected)
{
    const bad_case cases[] = {
        {"zel-disabled.vdf is a directory",
         [](const steam_tree& tree) {
             fs::remove(tree.disabled());
             fs::create_directory(tree.disabled());
         },
         "zel-disabled.vdf: it is a directory"},
        {"zel-settings.json is a directory",
         [](const steam_tree& tree) {
             fs::remove(tree.settings());
             fs::create_directory(tree.settings());
         },
         "zel-settings.json"},
        {"zel-disabled.vdf is a named pipe",
         [](const steam_tree& tree) {
             fs::remove(tree.disabled());
             ASSERT_EQ(mkfifo(tree.disabled().c_str(), 0600), 0);
         },
         "zel-disabled.vdf: it is not a regular file"},
        {"zel-settings.json is a named pipe",
         [](const steam_tree& tree) {
             fs::remove(tree.settings());
             ASSERT_EQ(mkfifo(tree.settings().c_str(), 0600), 0);
         },
         "zel-settings.json"},
        {"zel-disabled.vdf is a link to itself",
         [](const steam_tree& tree) {
             fs::remove(tree.disabled());
             fs::create_symlink("zel-disabled.vdf", tree.disabled());
         },
         "zel-disabled.vdf"},
        // A config.vdf that is not a file is not found: the documented lines, and the settings
        // file holds the last place tried.
        {"config.vdf is a directory",
         [](const steam_tree& tree) {
             fs::remove(tree.config());
             fs::create_directory(tree.config());
         },
         "Can't find ../../steam/config/config.vdf\nYou might need to edit zel-settings.json", {{"-l"}, {"-d", "101"}},
         true, 1, true},
        {"config.vdf is a named pipe",
         [](const steam_tree& tree) {
             fs::remove(tree.config());
             ASSERT_EQ(mkfifo(tree.config().c_str(), 0600), 0);
         },
         "Can't find ../../steam/config/config.vdf\n", {{"-l"}}, true, 1, true},
    };
    for (const auto& test : cases)
        check_case(test);
}
