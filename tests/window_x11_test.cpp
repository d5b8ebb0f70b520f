// The real zel-select opening its window on a real X server (Xvfb): closed with a mouse click
// on Cancel, and driven with the keyboard alone; and window mode with no display at all.
#include "files/files.h"
#include "support/game_caches.h"
#include "support/share_editor_keys.h"
#include "support/x_display.h"
#include "support/zel_test.h"
#include "vdf/vdf_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace zel_test;

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

/// zel-select opening its window on `server`'s display, for a program_run; `scale` is Qt's
/// scale factor, none when empty.
std::function<run_result()> window_job(const fs::path& directory, const x_server& server, const std::string& scale = {})
{
    std::map<std::string, std::string> environment{{"DISPLAY", server.display()}};
    if (!scale.empty())
        environment["QT_SCALE_FACTOR"] = scale;
    return [directory, environment] {
        return run_zel(directory, {}, environment, 90,
                       // No desktop's settings: Qt's own button order puts Cancel at the right.
                       {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE",
                        "QT_SCALE_FACTOR", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION",
                        "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"});
    };
}

/// Takes a picture of `window` ("root" for the whole screen), for people, into the build directory.
void picture(const x_server& server, const std::string& window, const std::string& name)
{
    std::this_thread::sleep_for(milliseconds(500));
    const auto file = fs::path(picture_directory()) / (name + ".png");
    capture(server.prefix() + "import -window " + window + " '" + file.string() + "' 2>&1");
    EXPECT_GT(fs::exists(file) ? fs::file_size(file) : 0, 0u) << file;
}

}  // namespace

TEST(WindowOnX11, opens_and_cancel_clicked_with_the_mouse_writes_nothing)
{
    if (auto missing = missing_x_tool(); !missing.empty())
        GTEST_SKIP() << missing << " is not installed (scripts/install-deps.sh test installs it)";

    steam_tree tree(config_vdf({{"76561198000000101", 1700000000}, {"76561198000000202", 1710000000}},
                               {{"76561198000000101", "Alice"}}));
    write_file(tree.disabled(), disabled_vdf({{"76561198000000303", 1690000000}}));

    x_server server;
    ASSERT_TRUE(server.running()) << "Xvfb did not start on any display from :91 to :129";
    const std::string x = server.prefix();
    program_run program(window_job(tree.work(), server));
    // Whatever happens below, the X server goes first, which ends the program too.
    const stop_at_end stop{server};

    const std::string window = window_of(server, program, "^ZEL select$");
    ASSERT_FALSE(window.empty()) << "no window titled \"ZEL select\" appeared; stderr: "
                                 << (program.finished() ? program.result().err : "(still running)");

    const auto config = stamp(tree.config());
    const auto disabled = stamp(tree.disabled());
    const auto settings = stamp(tree.settings());

    // Give the window a moment to paint before the picture is taken; the picture is for people.
    std::this_thread::sleep_for(seconds(1));
    auto screenshot = fs::path(picture_directory()) / "window-screenshot.png";
    capture(x + "import -window root '" + screenshot.string() + "' 2>&1");
    EXPECT_GT(fs::exists(screenshot) ? fs::file_size(screenshot) : 0, 0u) << screenshot;

    auto geometry = capture(x + "xdotool getwindowgeometry --shell " + window);
    int width = shell_value(geometry, "WIDTH");
    int height = shell_value(geometry, "HEIGHT");
    ASSERT_GT(width, 100) << geometry;
    ASSERT_GT(height, 60) << geometry;
    // Cancel is the rightmost button of the row at the bottom, at least 75 pixels wide and
    // 20 high, inside a margin of about 10; the heights tried first are the likeliest, and a
    // click beside a button (the margin, the table's empty corner) does nothing.
    for (int from_bottom : {22, 18, 26, 30, 14, 34}) {
        capture(x + "xdotool mousemove --window " + window + " " + std::to_string(width - 45) + " " +
                std::to_string(height - from_bottom) + " click 1");
        if (program.wait(seconds(5)))
            break;
    }
    ASSERT_TRUE(program.finished()) << "the window did not close on a click on Cancel";
    const auto& result = program.result();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(state_of(tree.config()) == config) << "config.vdf was written";
    EXPECT_TRUE(state_of(tree.disabled()) == disabled) << "zel-disabled.vdf was written";
    EXPECT_TRUE(state_of(tree.settings()) == settings) << "zel-settings.json was written";
}

// A small screen at twice the scale (Xvfb's own resolution adds a little): the window's opening
// size would not fit, and the buttons at its bottom right would be out of reach.
TEST(WindowOnX11, opens_within_a_small_screen_at_twice_the_scale)
{
    if (auto missing = missing_x_tool(); !missing.empty())
        GTEST_SKIP() << missing << " is not installed (scripts/install-deps.sh test installs it)";
    steam_tree tree(keys_config());
    write_file(tree.disabled(), keys_disabled());
    x_server server("1280x800x24");
    ASSERT_TRUE(server.running()) << "Xvfb did not start on any display from :91 to :129";
    const std::string x = server.prefix();
    program_run program(window_job(tree.work(), server, "2"));
    const stop_at_end stop{server};
    const auto window = focused_editor_window(server, program);
    ASSERT_FALSE(window.empty()) << "no window titled \"ZEL select\" appeared; stderr: "
                                 << (program.finished() ? program.result().err : "(still running)");
    const auto settings = stamp(tree.settings());

    std::this_thread::sleep_for(seconds(1));
    const auto picture = fs::path(picture_directory()) / "window-1280x800-scale-2.png";
    capture(x + "import -window root '" + picture.string() + "' 2>&1");
    EXPECT_GT(fs::exists(picture) ? fs::file_size(picture) : 0, 0u) << picture;

    const auto geometry = capture(x + "xdotool getwindowgeometry --shell " + window);
    const int left = shell_value(geometry, "X"), top = shell_value(geometry, "Y");
    const int width = shell_value(geometry, "WIDTH"), height = shell_value(geometry, "HEIGHT");
    EXPECT_GE(left, 0) << geometry;
    EXPECT_GE(top, 0) << geometry;
    EXPECT_LE(left + width, 1280) << geometry;
    EXPECT_LE(top + height, 800) << geometry;
    // Cancel, the rightmost button, twice as large as usual: a click on it closes the window.
    for (int from_bottom : {44, 36, 52, 60, 28}) {
        capture(x + "xdotool mousemove --window " + window + " " + std::to_string(width - 90) + " " +
                std::to_string(height - from_bottom) + " click 1");
        if (program.wait(seconds(3)))
            break;
    }
    ASSERT_TRUE(program.finished()) << "no click near Cancel closed the window";
    EXPECT_EQ(program.result().status, 0) << program.result().err;
    EXPECT_TRUE(state_of(tree.settings()) == settings) << "zel-settings.json was written";
}

namespace {

/// A Steam tree holding the keyboard tests' files, and zel-select showing it.
class linux_editor_run : public editor_run {
public:
    explicit linux_editor_run(const x_server& server) : tree_(keys_config())
    {
        write_file(tree_.disabled(), keys_disabled());
        write_keys_caches(tree_.data());
        program_ = std::make_unique<program_run>(window_job(tree_.work(), server));
    }
    fs::path config() const override { return tree_.config(); }
    fs::path disabled() const override { return tree_.disabled(); }
    fs::path settings() const override { return tree_.settings(); }
    program_run& program() override { return *program_; }

private:
    // Declared before program_, so it is destroyed after it: the files outlive the program's
    // object.
    steam_tree tree_;
    std::unique_ptr<program_run> program_;
};

}  // namespace

TEST(WindowOnX11, keyboard_sequences_keep_every_share_whole)
{
    if (auto missing = missing_x_tool(); !missing.empty())
        GTEST_SKIP() << missing << " is not installed (scripts/install-deps.sh test installs it)";
    x_server server;
    ASSERT_TRUE(server.running()) << "Xvfb did not start on any display from :91 to :129";
    const stop_at_end stop{server};
    run_keyboard_sequences(
        server, [&server] { return std::make_unique<linux_editor_run>(server); }, "\n", milliseconds(500),
        picture_directory(), "window");
}

TEST(WindowOnX11, the_question_on_closing_saves_or_goes_back_to_editing)
{
    if (auto missing = missing_x_tool(); !missing.empty())
        GTEST_SKIP() << missing << " is not installed (scripts/install-deps.sh test installs it)";
    x_server server;
    ASSERT_TRUE(server.running()) << "Xvfb did not start on any display from :91 to :129";
    const stop_at_end stop{server};
    run_closing_question(
        server, [&server] { return std::make_unique<linux_editor_run>(server); }, picture_directory(), "window");
}

TEST(WindowOnX11, a_game_is_found_with_the_keys_alone)
{
    if (auto missing = missing_x_tool(); !missing.empty())
        GTEST_SKIP() << missing << " is not installed (scripts/install-deps.sh test installs it)";
    x_server server;
    ASSERT_TRUE(server.running()) << "Xvfb did not start on any display from :91 to :129";
    const stop_at_end stop{server};
    run_game_search(
        server, [&server] { return std::make_unique<linux_editor_run>(server); }, picture_directory(), "window");
}

// Alt+Down from the keyboard, then a row dragged with the mouse below the others; Return saves.
TEST(WindowOnX11, alt_down_and_a_drag_with_the_mouse_move_shares)
{
    if (auto missing = missing_x_tool(); !missing.empty())
        GTEST_SKIP() << missing << " is not installed (scripts/install-deps.sh test installs it)";
    const std::vector<device> devices = {{"101", 1700000000}, {"202", 1710000000}, {"303", 1720000000}};
    const std::vector<std::pair<std::string, std::string>> names = {{"101", "Alice"}, {"202", "Bob"}, {"303", "Carol"}};
    steam_tree tree(config_vdf(devices, names));
    // Caches that can be read, so that no line about them stands above the table.
    write_game_caches(tree.data(), {}, {}, {});
    x_server server;
    ASSERT_TRUE(server.running()) << "Xvfb did not start on any display from :91 to :129";
    const std::string x = server.prefix();
    program_run program(window_job(tree.work(), server));
    const stop_at_end stop{server};
    const auto window = focused_editor_window(server, program);
    ASSERT_FALSE(window.empty()) << "no window titled \"ZEL select\" appeared; stderr: "
                                 << (program.finished() ? program.result().err : "(still running)");

    // The focus opens on the first share's check box.
    capture(x + "xdotool key alt+Down");
    // The first row lies below the search field and the header, about 75 pixels from the
    // window's top; the drop goes
    // to the table's empty part above the buttons, which stands for the last place. The last-use
    // column, at the right, has no editor to take the press.
    const auto geometry = capture(x + "xdotool getwindowgeometry --shell " + window);
    const int width = shell_value(geometry, "WIDTH"), height = shell_value(geometry, "HEIGHT");
    const std::string column = std::to_string(width - 60);
    capture(x + "xdotool mousemove --window " + window + " " + column + " 76 mousedown 1");
    for (int y : {86, 110, 150, height - 90, height - 80}) {
        std::this_thread::sleep_for(milliseconds(100));
        capture(x + "xdotool mousemove --window " + window + " " + column + " " + std::to_string(y));
    }
    std::this_thread::sleep_for(milliseconds(200));
    capture(x + "xdotool mouseup 1");
    std::this_thread::sleep_for(milliseconds(300));
    capture(x + "xdotool key Return");
    ASSERT_TRUE(program.wait(seconds(20))) << "Return did not save and close the window";
    EXPECT_EQ(program.result().status, 0) << program.result().err;

    // 101 went below 202, then 202, in the first row, was dragged to the end.
    const std::vector<device> expected = {devices[0], devices[2], devices[1]};
    EXPECT_EQ(read_file(tree.config()), config_vdf(expected, names));
    auto settings = read_file(tree.settings());
    settings.erase(std::remove_if(settings.begin(), settings.end(), [](char c) { return std::isspace(c); }),
                   settings.end());
    EXPECT_NE(settings.find(R"("order":["101","303","202"])"), std::string::npos) << settings;
}

TEST(WindowOnX11, window_mode_without_a_display_ends_with_one_error_line)
{
    steam_tree tree(config_vdf({{"101", 1700000000}}));
    // The last list names the variables that could lead Qt to a display or another platform. The
    // run goes without them, even when the tests are started from a desktop.
    auto result = run_zel(tree.work(), {}, {}, 60, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "zel-select: error: there is no display to show the window on; -l and the edits "
                          "(-e, -d, -E, -D, -H, -L) work without one\n");
    EXPECT_FALSE(fs::exists(tree.settings())) << "the window fails before anything is read or written";
}

TEST(WindowOnX11, failures_before_the_window_opens_are_shown_in_a_message_box)
{
    if (auto missing = missing_x_tool(); !missing.empty())
        GTEST_SKIP() << missing << " is not installed (scripts/install-deps.sh test installs it)";
    x_server server;
    ASSERT_TRUE(server.running()) << "Xvfb did not start on any display from :91 to :129";
    const std::string x = server.prefix();

    const std::string no_device = "\"InstallConfigStore\"\n{\n\t\"AuthorizedLender\"\n\t{\n\t}\n}\n";
    struct failure_case {
        const char* what;
        std::string config;   // config.vdf
        bool hold_lock;       // another run holds the working directory
        std::string message;  // a line of the message, printed on standard error and shown
    };
    const std::vector<failure_case> cases = {
        {"malformed config.vdf", "\"InstallConfigStore\"\n{\n\t\"AuthorizedDevice\"\n", false,
         "config.vdf: line 3: key \"AuthorizedDevice\" has no value"},
        {"no AuthorizedDevice", no_device, false, "holds no family-sharing authorisations"},
        // A lock that no window run holds, as a command-line run's: the files' directory, which
        // the run names, is long enough to break the box's line were it broken inside words.
        {"lock held by another run", config_vdf({{"101", 1700000000}}), true, "another zel-select run"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        steam_tree tree(test.config);
        files::directory_lock lock;
        if (test.hold_lock) {
            ASSERT_TRUE(lock.acquire(tree.work().string(), milliseconds(0)));
        }
        program_run program(window_job(tree.work(), server));
        stop_if_running stop_program{server, program};
        const auto box = window_of(server, program, "^ZEL select$");
        ASSERT_FALSE(box.empty()) << "no message box appeared; stderr: "
                                  << (program.finished() ? program.result().err : "(still running)");
        picture(server, box, "failure-" + std::to_string(&test - cases.data()));
        EXPECT_FALSE(program.finished()) << "the run ended before the message was read";
        capture(x + "timeout 10 xdotool windowfocus --sync " + box + " key Return 2>&1");
        ASSERT_TRUE(program.wait(seconds(20))) << "Return did not close the message box";
        const auto& result = program.result();
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(test.message), std::string::npos) << result.out << result.err;
    }
}

TEST(WindowOnX11, first_run_says_why_it_asks_and_a_cancel_leaves_no_file)
{
    if (auto missing = missing_x_tool(); !missing.empty())
        GTEST_SKIP() << missing << " is not installed (scripts/install-deps.sh test installs it)";
    x_server server;
    ASSERT_TRUE(server.running()) << "Xvfb did not start on any display from :91 to :129";
    const std::string x = server.prefix();
    // No Steam two levels up, and none in the test's home.
    steam_tree tree(config_vdf({{"101", 1700000000}}));
    fs::remove(tree.steam() / "steam.sh");
    program_run program(window_job(tree.work(), server));
    stop_if_running stop_program{server, program};

    const auto explanation = window_of(server, program, "^ZEL select$");
    ASSERT_FALSE(explanation.empty()) << "nothing said that Steam was not found; stderr: "
                                      << (program.finished() ? program.result().err : "(still running)");
    EXPECT_TRUE(windows_named(server, "^Choose Steam.s folder$").empty())
        << "the chooser opened before it was said why";
    picture(server, explanation, "first-run-explanation");
    capture(x + "timeout 10 xdotool windowfocus --sync " + explanation + " key Return 2>&1");

    // A dot for the apostrophe, which would end the shell's quotes.
    const auto chooser = window_of(server, program, "^Choose Steam.s folder$");
    ASSERT_FALSE(chooser.empty()) << "no Steam folder chooser appeared";
    picture(server, chooser, "first-run-chooser");
    capture(x + "timeout 10 xdotool windowfocus --sync " + chooser + " key Escape 2>&1");

    const auto box = window_of(server, program, "^ZEL select$");
    ASSERT_FALSE(box.empty()) << "no message said that the choice was cancelled";
    picture(server, box, "first-run-cancelled");
    capture(x + "timeout 10 xdotool windowfocus --sync " + box + " key Return 2>&1");
    ASSERT_TRUE(program.wait(seconds(20))) << "Return did not close the message box";
    const auto& result = program.result();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "zel-select needs Steam's folder, the one that holds steam.sh; none was chosen, and "
                          "nothing was changed.\n");
    EXPECT_FALSE(fs::exists(tree.settings())) << "nothing was to be changed, but zel-settings.json was written";
    EXPECT_FALSE(fs::exists(tree.disabled()));
}

TEST(WindowOnX11, a_second_start_brings_the_open_window_to_the_front_and_ends)
{
    if (auto missing = missing_x_tool(); !missing.empty())
        GTEST_SKIP() << missing << " is not installed (scripts/install-deps.sh test installs it)";
    if (capture("command -v xwininfo").empty())
        GTEST_SKIP() << "xwininfo is not installed (scripts/install-deps.sh test installs it)";
    x_server server;
    ASSERT_TRUE(server.running()) << "Xvfb did not start on any display from :91 to :129";
    const std::string x = server.prefix();
    const stop_at_end stop{server};

    steam_tree tree(config_vdf({{"101", 1700000000}}, {{"101", "Alice"}}));
    steam_tree other(config_vdf({{"202", 1700000000}}, {{"202", "Bob"}}));
    program_run first(window_job(tree.work(), server));
    const auto window = window_of(server, first, "^ZEL select$");
    ASSERT_FALSE(window.empty()) << "no window appeared";
    // Another window on other files, which opens over the first.
    program_run covering(window_job(other.work(), server));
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
    const auto settings = stamp(tree.settings());

    program_run second(window_job(tree.work(), server));
    ASSERT_TRUE(second.wait(seconds(30))) << "the second start did not end";
    EXPECT_EQ(second.result().status, 0) << second.result().err;
    EXPECT_EQ(second.result().out, "");
    EXPECT_EQ(second.result().err, "zel-select: the window of another zel-select run shows these files (" +
                                       tree.work().string() + "); brought it to the front\n");
    // The first run raises its window once it has answered; the focus is the window manager's
    // to give, and here there is none.
    EXPECT_TRUE(comes_above(server, window, cover)) << "the open window was not brought to the front";
    picture(server, "root", "second-start");
    EXPECT_EQ(windows_named(server, "^ZEL select$").size(), 2u) << "the second start showed a window";

    // The first run goes on as before: Escape on its unchanged table closes it.
    capture(x + "timeout 10 xdotool windowfocus --sync " + window + " key Escape 2>&1");
    ASSERT_TRUE(first.wait(seconds(20))) << "the first window did not close";
    EXPECT_EQ(first.result().status, 0) << first.result().err;
    EXPECT_TRUE(state_of(tree.settings()) == settings) << "zel-settings.json was written";
    capture(x + "timeout 10 xdotool windowfocus --sync " + cover + " key Escape 2>&1");
    EXPECT_TRUE(covering.wait(seconds(20)));
}
