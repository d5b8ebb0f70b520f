#include "core/controller.h"

#include "support/zel_test.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zel_test::read_file;
using zel_test::write_file;

const std::string default_text = zel_test::default_settings_text();

/// Runs each test in a fresh working directory and returns to the old one afterwards.
class Settings : public ::testing::Test {
protected:
    void SetUp() override
    {
        old_directory_ = fs::current_path();
        fs::current_path(directory_.path());
    }
    void TearDown() override { fs::current_path(old_directory_); }

    static std::string settings_text() { return read_file(zel_virura::settings_file); }
    static bool temporary_left() { return fs::exists("zel-settings.json.tmp"); }

private:
    zel_test::temp_dir directory_;
    fs::path old_directory_;
};

TEST_F(Settings, new_file_is_created_with_the_default_text_and_paths)
{
    zel_virura zel;
    EXPECT_EQ(settings_text(), default_text);
    EXPECT_FALSE(temporary_left());
    EXPECT_EQ(zel.steam_exe, "../../steam.sh");
    EXPECT_EQ(zel.steam_name, "steam");
    EXPECT_EQ(zel.file_config, "../../steam/config/config.vdf");
    EXPECT_EQ(zel.file_disabled, "zel-disabled.vdf");
    EXPECT_TRUE(zel.priority_order().empty());
    EXPECT_GT(zel.clock(), 1.5e9) << "the clock counts seconds since the Unix epoch";
}

TEST_F(Settings, file_with_only_steampath_is_filled_in_memory_and_by_the_next_save)
{
    const std::string only_steampath = R"({"steampath": "/opt/Steam"})";
    write_file(zel_virura::settings_file, only_steampath);
    zel_virura zel;
    EXPECT_EQ(settings_text(), only_steampath) << "an existing file is not rewritten on loading";
    EXPECT_EQ(zel.settings["steampath2"], "/opt/Steam/steam");
    EXPECT_EQ(zel.settings["namecache"]["time"], 0);
    EXPECT_EQ(zel.steam_exe, "/opt/Steam/steam.sh");
    EXPECT_EQ(zel.file_config, "/opt/Steam/steam/config/config.vdf");

    zel.write_settings();
    EXPECT_EQ(settings_text(), R"json({
    "autoquit": false,
    "autorestart": false,
    "autostart": false,
    "namecache": {
        "content": {},
        "fallback": {},
        "time": 0
    },
    "order": [],
    "steampath": "/opt/Steam",
    "steampath2": "/opt/Steam/steam"
})json");
}

TEST_F(Settings, paths_are_joined_like_the_platform_joins_them)
{
    struct path_case {
        const char* steampath;
        const char* steam_exe;
        const char* file_config;
    };
    const std::vector<path_case> cases = {
        {"/opt/Steam/", "/opt/Steam/steam.sh", "/opt/Steam/steam/config/config.vdf"},
        {"", "steam.sh", "steam/config/config.vdf"},
        {"Steam Install/ü", "Steam Install/ü/steam.sh", "Steam Install/ü/steam/config/config.vdf"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.steampath);
        write_file(zel_virura::settings_file, nlohmann::json{{"steampath", test.steampath}}.dump());
        zel_virura zel;
        EXPECT_EQ(zel.steam_exe, test.steam_exe);
        EXPECT_EQ(zel.file_config, test.file_config);
    }
}

TEST_F(Settings, extra_keys_and_values_of_known_keys_survive_a_save)
{
    write_file(zel_virura::settings_file, R"({"steampath": "/s", "steampath2": "/d", "autostart": true,
        "window": {"width": 640, "ratio": 0.75}, "namecache": {"time": 1765700000.123456, "note": null},
        "order": ["99", "100"]})");
    zel_virura zel;
    EXPECT_EQ(zel.priority_order(), (std::vector<std::string>{"99", "100"}));
    zel.set_priority_order({"100", "99", "7"});
    zel.write_settings();
    EXPECT_EQ(settings_text(), R"json({
    "autoquit": false,
    "autorestart": false,
    "autostart": true,
    "namecache": {
        "content": {},
        "fallback": {},
        "note": null,
        "time": 1765700000.123456
    },
    "order": [
        "100",
        "99",
        "7"
    ],
    "steampath": "/s",
    "steampath2": "/d",
    "window": {
        "ratio": 0.75,
        "width": 640
    }
})json");
}

TEST_F(Settings, stored_steampath2_stays_when_steampath_changes)
{
    write_file(zel_virura::settings_file, R"({"steampath": "/a", "steampath2": "/elsewhere/data"})");
    zel_virura zel;
    zel.settings["steampath"] = "/b";
    zel.write_settings();
    zel.read_settings();
    EXPECT_EQ(zel.settings["steampath2"], "/elsewhere/data");
    EXPECT_EQ(zel.steam_exe, "/b/steam.sh");
    EXPECT_EQ(zel.file_config, "/elsewhere/data/config/config.vdf");
}

TEST_F(Settings, non_ascii_names_are_written_as_escapes_and_read_back)
{
    const std::string zoe = "Zo\xc3\xab \xe6\x97\xa5\xe6\x9c\xac";
    const std::string gamer = "\xf0\x9f\x8e\xae Gamer";
    {
        zel_virura zel;
        zel.settings["namecache"]["content"]["100"] = zoe;
        zel.settings["namecache"]["fallback"]["100"] = zoe;
        zel.settings["namecache"]["fallback"]["99"] = gamer;
        zel.write_settings();
    }
    std::string text = settings_text();
    EXPECT_NE(text.find(R"("100": "Zo\u00eb \u65e5\u672c")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("99": "\ud83c\udfae Gamer")"), std::string::npos) << text;
    for (char character : text)
        ASSERT_LT(static_cast<unsigned char>(character), 0x80) << "the file is plain ASCII";

    zel_virura again;
    EXPECT_EQ(again.settings["namecache"]["content"]["100"], zoe);
    EXPECT_EQ(again.settings["namecache"]["fallback"]["99"], gamer);
}

TEST_F(Settings, text_that_is_not_json_is_a_format_error_at_its_place)
{
    struct bad_case {
        std::string content;
        std::optional<std::size_t> line;
        std::optional<std::uint64_t> offset;
    };
    const auto none = std::nullopt;
    const std::vector<bad_case> cases = {
        {"{\"steampath\": ", 1, 14},
        {"", 1, 0},
        {"{\"order\": [1,]}", 1, 13},
        {"{\n\"steampath\": NaN}", 2, 15},
        {"{\"namecache\": {\"time\": 1e999}}", none, none},  // number overflow: the library gives no place
        {"{\n  \"order\": [],\n  \"steampath\": \"/opt/St\xe9\x61m\"\n}", 3, 40},
        {"{\"a\": \"\xed\xa0\x80\"}", 1, 7},
        {std::string(1001, '[') + std::string(1001, ']'), none, none},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(testing::PrintToString(test.content.substr(0, 40)));
        write_file(zel_virura::settings_file, test.content);
        try {
            zel_virura zel;
            ADD_FAILURE() << "no exception";
        } catch (const format_error& error) {
            EXPECT_EQ(error.path, "zel-settings.json");
            EXPECT_EQ(error.line, test.line) << error.what();
            EXPECT_EQ(error.offset, test.offset) << error.what();
            EXPECT_EQ(std::string(error.what()), "zel-settings.json: " + error.detail);
        }
        EXPECT_EQ(settings_text(), test.content) << "the file is left as it was";
        EXPECT_FALSE(temporary_left());
    }
}

TEST_F(Settings, value_of_a_wrong_type_is_a_data_error_naming_the_key)
{
    struct bad_case {
        std::string content;
        std::string expected;  // the message after "zel-settings.json: "
    };
    const std::vector<bad_case> cases = {
        {"[]", "the top level must be an object"},
        {"\"settings\"", "the top level must be an object"},
        {R"({"steampath": 3})", R"("steampath" must be a text)"},
        {R"({"steampath2": null})", R"("steampath2" must be a text)"},
        {R"({"order": "99"})", R"("order" must be a list of texts)"},
        {R"({"order": ["99", 100]})", R"("order" must be a list of texts)"},
        {R"({"namecache": []})", R"("namecache" must be an object)"},
        {R"({"namecache": {"time": "0"}})", R"("time" in "namecache" must be a number)"},
        {R"({"namecache": {"time": false}})", R"("time" in "namecache" must be a number)"},
        {R"({"namecache": {"content": {"99": 1}}})",
         R"("content" in "namecache" must be an object whose values are texts)"},
        {R"({"namecache": {"fallback": ["Ann"]}})",
         R"("fallback" in "namecache" must be an object whose values are texts)"},
        {R"({"autoquit": 1})", R"("autoquit" must be true or false)"},
        {R"({"autostart": "true"})", R"("autostart" must be true or false)"},
        {R"({"autorestart": null})", R"("autorestart" must be true or false)"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.content);
        write_file(zel_virura::settings_file, test.content);
        try {
            zel_virura zel;
            ADD_FAILURE() << "no exception";
        } catch (const data_error& error) {
            EXPECT_EQ(std::string(error.what()), "zel-settings.json: " + test.expected);
        }
        EXPECT_EQ(settings_text(), test.content) << "the file is left as it was";
        EXPECT_FALSE(temporary_left());
    }
}

TEST_F(Settings, failing_write_names_the_file_and_keeps_the_old_one)
{
    zel_virura zel;
    zel.set_priority_order({"99"});

    // The temporary file cannot be created where a directory stands.
    write_file("zel-settings.json.tmp/keep", "x");
    try {
        zel.write_settings();
        ADD_FAILURE() << "no exception";
    } catch (const file_error& error) {
        EXPECT_EQ(std::string(error.what()), "cannot create zel-settings.json.tmp: Is a directory");
    }
    EXPECT_EQ(settings_text(), default_text);
    EXPECT_TRUE(fs::exists("zel-settings.json.tmp/keep"));
    fs::remove_all("zel-settings.json.tmp");

    // The new file cannot replace a directory that stands at the settings file's place.
    fs::remove(zel_virura::settings_file);
    write_file("zel-settings.json/keep", "x");
    try {
        zel.write_settings();
        ADD_FAILURE() << "no exception";
    } catch (const file_error& error) {
        std::string message = error.what();
        EXPECT_EQ(message, "cannot replace zel-settings.json: Is a directory");
    }
    EXPECT_FALSE(temporary_left());
    EXPECT_TRUE(fs::exists("zel-settings.json/keep"));
    EXPECT_THROW(zel_virura(), data_error) << "a directory in the way cannot be read as settings";

    // A value that has no faithful text is refused before anything is written.
    fs::remove_all(zel_virura::settings_file);
    write_file(zel_virura::settings_file, default_text);
    zel.settings["namecache"]["fallback"]["99"] = "bad \xff";
    try {
        zel.write_settings();
        ADD_FAILURE() << "no exception";
    } catch (const data_error& error) {
        EXPECT_EQ(std::string(error.what())
                      .rfind(R"(zel-settings.json: cannot write: at "namecache" > "fallback" > "99": )", 0),
                  0u)
            << error.what();
    }
    EXPECT_EQ(settings_text(), default_text);
    EXPECT_FALSE(temporary_left());
}

TEST_F(Settings, settings_file_that_is_a_link_stays_a_link)
{
    write_file("kept/real-settings.json", R"({"steampath": "/s"})");
    fs::create_symlink("kept/real-settings.json", zel_virura::settings_file);
    zel_virura zel;
    zel.set_priority_order({"7"});
    zel.write_settings();
    EXPECT_TRUE(fs::is_symlink(zel_virura::settings_file));
    EXPECT_NE(read_file("kept/real-settings.json").find("\"order\": [\n        \"7\"\n    ]"), std::string::npos);
    EXPECT_FALSE(fs::exists("kept/real-settings.json.tmp"));
}

}  // namespace
