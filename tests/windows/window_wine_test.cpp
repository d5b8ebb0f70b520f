// The Windows program's window, zel-select-window.exe, under Wine on a real X server (Xvfb),
// driven by keys as the Linux window is: on Steam trees with the fake Steam.exe, the program
// beside its settings file (a portable setup) or, on a first run, in Wine's %APPDATA%.
// A Linux program: the Windows build builds it with the machine's own compiler.
#include "support/share_editor_keys.h"
#include "support/x_display.h"
#include "support/zel_test.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

using namespace zel_test;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

fs::path environment_path(const char* name)
{
    const char* value = std::getenv(name);
    if (!value)
        ADD_FAILURE() << name << " is not set";
    return value ? fs::path(value) : fs::path();
}

std::string crlf(const std::string& text)
{
    return with_line_end(text, "\r\n");
}

/// The settings file a first run writes on Windows, whose Steam is two folders up.
const std::string portable_settings =
    crlf("{\n    \"autoquit\": false,\n    \"autorestart\": false,\n    \"autostart\": false,\n"
         "    \"namecache\": {\n        \"content\": {},\n        \"fallback\": {},\n        \"time\": 0\n    },\n"
         "    \"order\": [],\n    \"steampath\": \"..\\\\..\",\n    \"steampath2\": \"..\\\\..\"\n}");

/// Wine's prefix for these tests, with its server ended before and after each test: the desktop
/// process that the server starts with the first window shows on this test's X server.
class wine_session {
public:
    explicit wine_session(const x_server& server) : server_(server)
    {
        stop();
        if (!fs::exists(prefix_ / "system.reg")) {
            // Made once for all the tests, without a display.
            const auto made = run_command({wine_.string(), prefix_.string(), "--start"}, fs::current_path(), {}, 300);
            EXPECT_EQ(made.status, 0) << "cannot make the Wine prefix " << prefix_ << ": " << made.err;
            stop();
        }
        // The server and Wine's desktop for the test's runs, started here so that they hold no
        // run's output open, and with this test's display.
        run_command({wine_.string(), prefix_.string(), "--display", server_.display(), "--start"}, fs::current_path(),
                    {}, 120);
    }
    ~wine_session() { stop(); }
    wine_session(const wine_session&) = delete;
    wine_session& operator=(const wine_session&) = delete;

    /// What `program` (a Windows program) does when started in `directory` with this display.
    std::function<run_result()> job(const fs::path& program, const fs::path& directory) const
    {
        return [this, program, directory] {
            return run_command({wine_.string(), prefix_.string(), "--display", server_.display(), program.string()},
                               directory, {{"TZ", "UTC"}}, 120);
        };
    }

    /// %APPDATA% in the prefix, for the Windows user that Wine makes of this one.
    fs::path application_data() const
    {
        for (const auto& user : fs::directory_iterator(prefix_ / "drive_c" / "users"))
            if (user.path().filename() != "Public" && fs::is_directory(user.path() / "AppData" / "Roaming"))
                return user.path() / "AppData" / "Roaming";
        ADD_FAILURE() << "no user's AppData\\Roaming in " << prefix_;
        return {};
    }

private:
    void stop() const { run_command({wine_.string(), prefix_.string(), "--stop"}, fs::current_path(), {}, 60); }

    const x_server& server_;
    fs::path wine_ = environment_path("ZEL_WINE");
    fs::path prefix_ = environment_path("ZEL_WINE_PREFIX");
};

/// A Steam installation for one run, Windows' layout below a temporary folder:
///   Steam\Steam.exe                 the fake Steam
///   Steam\config\config.vdf
///   Steam\tools\zel-select\         the program (a link to the built one) and, for a portable
///                                   setup, its zel-settings.json
class windows_tree {
public:
    windows_tree(const std::string& config, bool portable)
    {
        fs::create_directories(work());
        fs::create_directories(config_file().parent_path());
        fs::copy_file(environment_path("ZEL_FAKE_STEAM"), steam() / "Steam.exe");
        fs::create_symlink(environment_path("ZEL_SELECT_WINDOW"), program());
        write_file(config_file(), config);
        if (portable)
            write_file(work() / "zel-settings.json", portable_settings);
    }

    fs::path steam() const { return dir_.path() / "Steam"; }
    fs::path config_file() const { return steam() / "config" / "config.vdf"; }
    fs::path work() const { return steam() / "tools" / "zel-select"; }
    fs::path program() const { return work() / "zel-select-window.exe"; }
    /// The Steam folder as Windows programs under Wine name it.
    std::string windows_steam() const
    {
        std::string path = "Z:" + steam().string();
        std::replace(path.begin(), path.end(), '/', '\\');
        return path;
    }

private:
    temp_dir dir_;
};

/// A portable tree holding the keyboard tests' files, and the window showing them.
class wine_editor_run : public editor_run {
public:
    explicit wine_editor_run(const wine_session& wine) : tree_(keys_config("\r\n"), true)
    {
        write_file(disabled(), keys_disabled("\r\n"));
        write_keys_caches(tree_.steam(), "\r\n");
        program_ = std::make_unique<program_run>(wine.job(tree_.program(), tree_.work()));
    }
    fs::path config() const override { return tree_.config_file(); }
    fs::path disabled() const override { return tree_.work() / "zel-disabled.vdf"; }
    fs::path settings() const override { return tree_.work() / "zel-settings.json"; }
    program_run& program() override { return *program_; }

private:
    windows_tree tree_;
    std::unique_ptr<program_run> program_;
};

fs::path pictures()
{
    const char* build_directory = std::getenv("ZEL_BUILD_DIR");
    return build_directory ? build_directory : ".";
}

/// Takes a picture of `window`, for people.
void picture(const x_server& server, const std::string& window, const std::string& name)
{
    std::this_thread::sleep_for(milliseconds(500));
    const auto file = pictures() / (name + ".png");
    capture(server.prefix() + "import -window " + window + " '" + file.string() + "' 2>&1");
    EXPECT_GT(fs::exists(file) ? fs::file_size(file) : 0, 0u) << file;
}

/// The folder picker: Wine names it "Select Folder" whatever title the program gives it, Windows
/// by that title. A dot for the apostrophe, which would end the shell's quotes.
const std::string chooser_title = "^(Choose Steam.s folder|Select Folder)$";

class WindowUnderWine : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (auto missing = missing_x_tool(); !missing.empty())
            GTEST_SKIP() << missing << " is not installed (scripts/install-deps.sh test installs it)";
        ASSERT_TRUE(server.running()) << "Xvfb did not start on any display from :91 to :129";
        wine = std::make_unique<wine_session>(server);
    }
    void TearDown() override
    {
        wine.reset();
        server.stop();
    }

    x_server server;
    std::unique_ptr<wine_session> wine;
};

}  // namespace

TEST_F(WindowUnderWine, keyboard_sequences_keep_every_share_whole)
{
    run_keyboard_sequences(
        server, [this] { return std::make_unique<wine_editor_run>(*wine); }, "\r\n",
        // Without a window manager, Wine leaves a closing window on the screen for 2 s, waiting
        // for one to say that it is gone.
        milliseconds(3000), pictures(), "windows-window");
}

TEST_F(WindowUnderWine, the_question_on_closing_saves_or_goes_back_to_editing)
{
    run_closing_question(
        server, [this] { return std::make_unique<wine_editor_run>(*wine); }, pictures(), "windows-window");
}

TEST_F(WindowUnderWine, cancel_and_escape_write_nothing_and_reset_takes_changes_back)
{
    const std::string x = server.prefix();
    // Windows puts the buttons in the order Reset, OK, Cancel, and the search field after them:
    // from the first check box, Shift+Tab twice reaches Cancel, and four times Reset. Escape
    // closes an unchanged table at once, and one whose changes were taken back: else it asks
    // first, and the run would not end.
    for (const char* keys : {"shift+Tab shift+Tab Return", "Escape", "space space Escape",
                             "space shift+Tab shift+Tab shift+Tab shift+Tab space Escape"}) {
        SCOPED_TRACE(keys);
        wine_editor_run run(*wine);
        stop_if_running stop_program{server, run.program()};
        const auto window = focused_editor_window(server, run.program());
        ASSERT_FALSE(window.empty()) << "no window titled \"ZEL select\" appeared";
        const auto config = stamp(run.config());
        const auto disabled = stamp(run.disabled());
        const auto settings = stamp(run.settings());
        capture(x + "xdotool key " + keys);
        ASSERT_TRUE(run.program().wait(seconds(20))) << "the window did not close";
        EXPECT_EQ(run.program().result().status, 0);
        EXPECT_TRUE(state_of(run.config()) == config) << "config.vdf was written";
        EXPECT_TRUE(state_of(run.disabled()) == disabled) << "zel-disabled.vdf was written";
        EXPECT_TRUE(state_of(run.settings()) == settings) << "zel-settings.json was written";
    }
}

TEST_F(WindowUnderWine, a_game_is_found_with_the_keys_alone)
{
    run_game_search(
        server, [this] { return std::make_unique<wine_editor_run>(*wine); }, pictures(), "windows-window");
}

TEST_F(WindowUnderWine, first_run_says_why_it_asks_for_the_folder_that_holds_steam_exe)
{
    const std::string x = server.prefix();
    // No settings beside the program: its files go to %APPDATA%\zel-select, empty at first,
    // and Steam is neither two folders up from there nor registered in the prefix.
    const fs::path files = wine->application_data() / "zel-select";
    fs::remove_all(files);
    struct remove_after {
        fs::path folder;
        ~remove_after() { fs::remove_all(folder); }
    } cleanup{files};
    windows_tree tree(crlf(config_vdf({{"76561198000000101", 1700000000}}, {{"76561198000000101", "Alice"}})), false);
    program_run program(wine->job(tree.program(), tree.steam().parent_path()));
    stop_if_running stop_program{server, program};

    // First a message says that Steam was not found and which folder to choose.
    const auto explanation = window_of(server, program, "^ZEL select$");
    ASSERT_FALSE(explanation.empty()) << "nothing said that Steam was not found";
    EXPECT_TRUE(windows_named(server, chooser_title).empty()) << "the chooser opened before it was said why";
    picture(server, explanation, "windows-first-run-explanation");
    capture(x + "timeout 10 xdotool windowfocus --sync " + explanation + " key Return 2>&1");

    // The system's folder picker: the folder is typed into its name field, which has the focus,
    // and Return takes it.
    const auto choose = [&](const std::string& folder, const std::string& name) {
        const auto chooser = window_of(server, program, chooser_title);
        if (chooser.empty())
            return false;
        capture(x + "timeout 10 xdotool windowfocus --sync " + chooser + " 2>&1");
        picture(server, chooser, name);
        capture(x + "xdotool type --delay 20 '" + folder + "'");
        std::this_thread::sleep_for(milliseconds(300));
        capture(x + "xdotool key Return");
        return true;
    };
    // A folder without Steam.exe is refused with a message, and the chooser asks again.
    ASSERT_TRUE(choose(tree.windows_steam() + "\\config", "windows-first-run-chooser"))
        << "no Steam folder chooser appeared";
    const auto refusal = window_of(server, program, "^ZEL select$");
    ASSERT_FALSE(refusal.empty()) << "a folder without Steam.exe was neither refused nor taken";
    picture(server, refusal, "windows-chooser-refusal");
    capture(x + "timeout 10 xdotool windowfocus --sync " + refusal + " key Return 2>&1");
    ASSERT_TRUE(choose(tree.windows_steam(), "windows-first-run-chooser-again"))
        << "the chooser did not ask again: the folder without Steam.exe was taken";

    const auto window = window_of(server, program, "^ZEL select$");
    ASSERT_FALSE(window.empty()) << "the share editor did not open after the Steam folder was chosen";
    capture(x + "timeout 10 xdotool windowfocus --sync " + window + " key Escape 2>&1");
    ASSERT_TRUE(program.wait(seconds(20)));
    EXPECT_EQ(program.result().status, 0);
    const auto settings = nlohmann::json::parse(read_file(files / "zel-settings.json"));
    std::string stored = settings["steampath"];
    std::replace(stored.begin(), stored.end(), '/', '\\');
    EXPECT_EQ(stored, tree.windows_steam());
    EXPECT_FALSE(fs::exists(tree.work() / "zel-settings.json")) << "the files went beside the program";
}

TEST_F(WindowUnderWine, a_second_start_brings_the_open_window_to_the_front_and_ends)
{
    const std::string x = server.prefix();
    windows_tree tree(crlf(config_vdf({{"76561198000000101", 1700000000}}, {{"76561198000000101", "Alice"}})), true);
    windows_tree other(crlf(config_vdf({{"76561198000000202", 1700000000}}, {{"76561198000000202", "Bob"}})), true);
    program_run first(wine->job(tree.program(), tree.work()));
    stop_if_running stop_first{server, first};
    const auto window = window_of(server, first, "^ZEL select$");
    ASSERT_FALSE(window.empty()) << "no window appeared";
    // Another window on other files, which opens over the first and takes the focus.
    program_run covering(wine->job(other.program(), other.work()));
    stop_if_running stop_covering{server, covering};
    std::string cover;
    for (int wait = 0; wait < 300 && cover.empty() && !covering.finished(); ++wait) {
        for (const auto& shown : windows_named(server, "^ZEL select$"))
            if (shown != window)
                cover = shown;
        std::this_thread::sleep_for(milliseconds(100));
    }
    ASSERT_FALSE(cover.empty()) << "the other window did not appear";
    capture(x + "timeout 10 xdotool windowfocus --sync " + cover + " 2>&1");
    ASSERT_TRUE(stands_above(server, cover, window));
    const auto settings = stamp(tree.work() / "zel-settings.json");

    program_run second(wine->job(tree.program(), tree.work()));
    ASSERT_TRUE(second.wait(seconds(60))) << "the second start did not end";
    EXPECT_EQ(second.result().status, 0);
    // The first run comes forward once it has answered. The X input focus stays where it was:
    // without a window manager, Wine leaves it to xdotool.
    EXPECT_TRUE(comes_above(server, window, cover)) << "the open window was not brought to the front";
    picture(server, "root", "windows-second-start");
    EXPECT_EQ(windows_named(server, "^ZEL select$").size(), 2u) << "the second start showed a window";

    // The first run goes on as before: Escape on its unchanged table closes it.
    capture(x + "timeout 10 xdotool windowfocus --sync " + window + " key Escape 2>&1");
    ASSERT_TRUE(first.wait(seconds(20))) << "the first window did not close";
    EXPECT_EQ(first.result().status, 0);
    EXPECT_TRUE(state_of(tree.work() / "zel-settings.json") == settings) << "zel-settings.json was written";
    capture(x + "timeout 10 xdotool windowfocus --sync " + cover + " key Escape 2>&1");
    EXPECT_TRUE(covering.wait(seconds(20)));
}

TEST_F(WindowUnderWine, names_in_other_scripts_are_shown_and_saved)
{
    if (capture("command -v xclip").empty())
        GTEST_SKIP() << "xclip is not installed (scripts/install-deps.sh test installs it)";
    const std::string x = server.prefix();
    const std::string steam_named = "Дмитрий Ωμέγα";
    const std::string typed = "Ελένη Σοφία";
    windows_tree tree(crlf(config_vdf({{"76561198000000101", 1700000000}, {"76561198000000202", 1710000000}},
                                      {{"76561198000000101", steam_named}})),
                      true);
    program_run program(wine->job(tree.program(), tree.work()));
    stop_if_running stop_program{server, program};
    const auto window = focused_editor_window(server, program);
    ASSERT_FALSE(window.empty()) << "no window titled \"ZEL select\" appeared";
    // The unnamed lender's name editor is the fifth stop: two check boxes and priority editors.
    // Wine takes only the keys of its keyboard layout, so the name is pasted from the clipboard.
    capture("printf %s '" + typed + "' | " + x + "xclip -selection clipboard >/dev/null 2>&1");
    capture(x + "xdotool key Tab Tab Tab Tab ctrl+v");
    picture(server, window, "windows-window-names");
    // Enter in the name editor takes the name and presses OK.
    capture(x + "xdotool key Return");
    ASSERT_TRUE(program.wait(seconds(20))) << "the window did not close";
    EXPECT_EQ(program.result().status, 0);
    auto names = nlohmann::json::parse(read_file(tree.work() / "zel-settings.json"))["namecache"]["fallback"];
    EXPECT_EQ(names["76561198000000101"], steam_named);
    EXPECT_EQ(names["76561198000000202"], typed);
}
