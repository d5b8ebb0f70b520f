// The real zel-select opening its window on a real X server (Xvfb): closed with a mouse click
// on Cancel, and driven with the keyboard alone; and window mode with no display at all.
#include "files/files.h"
#include "support/zel_test.h"
#include "vdf/vdf_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

using namespace zel_test;

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

bool on_path(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::istringstream directories(path ? path : "");
    std::string directory;
    while (std::getline(directories, directory, ':'))
        if (!directory.empty() && access((fs::path(directory) / program).c_str(), X_OK) == 0)
            return true;
    return false;
}

/// The first of the X tools these tests need that is not installed, or "".
std::string missing_x_tool()
{
    for (const char* program : {"Xvfb", "xdotool", "import"})
        if (!on_path(program))
            return program;
    return "";
}

/// The standard output of a shell command.
std::string capture(const std::string& command)
{
    std::string output;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t count = 0;
        while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, count);
        pclose(pipe);
    }
    return output;
}

/// An Xvfb server on the first free display from :91 on, stopped when this goes.
class x_server {
public:
    x_server()
    {
        for (int number = 91; number < 130 && pid_ < 0; ++number) {
            std::error_code error;
            if (fs::exists("/tmp/.X" + std::to_string(number) + "-lock", error) ||
                fs::exists("/tmp/.X11-unix/X" + std::to_string(number), error))
                continue;
            start(number);
        }
    }
    ~x_server() { stop(); }
    x_server(const x_server&) = delete;
    x_server& operator=(const x_server&) = delete;

    bool running() const { return pid_ > 0; }
    std::string display() const { return ":" + std::to_string(number_); }

    void stop()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    /// Starts Xvfb on `number` and waits until it accepts clients; it tells so by writing the
    /// display number to the pipe given with -displayfd, and closes the pipe when it gives up.
    /// -noreset: by default the server resets when its last client leaves, and a program
    /// connecting meanwhile finds no display.
    void start(int number)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        std::vector<std::string> texts{
            "Xvfb",       ":" + std::to_string(number), "-nolisten", "tcp", "-noreset", "-screen", "0", "1024x768x24",
            "-displayfd", std::to_string(ready[1])};
        std::vector<char*> argv;
        for (auto& text : texts)
            argv.push_back(text.data());
        argv.push_back(nullptr);
        pid_t child = fork();
        if (child == 0) {
            close(ready[0]);
            int null_device = open("/dev/null", O_RDWR);
            dup2(null_device, 0);
            dup2(null_device, 1);
            dup2(null_device, 2);
            execvp("Xvfb", argv.data());
            _exit(127);
        }
        close(ready[1]);
        std::string answer;
        pollfd waiting{ready[0], POLLIN, 0};
        auto deadline = steady_clock::now() + seconds(20);
        while (answer.find('\n') == std::string::npos && steady_clock::now() < deadline) {
            if (poll(&waiting, 1, 100) <= 0)
                continue;
            char buffer[64];
            ssize_t count = read(ready[0], buffer, sizeof buffer);
            if (count <= 0)
                break;
            answer.append(buffer, static_cast<std::size_t>(count));
        }
        close(ready[0]);
        if (child > 0 && answer.find('\n') != std::string::npos) {
            pid_ = child;
            number_ = number;
        } else if (child > 0) {
            kill(child, SIGTERM);
            waitpid(child, nullptr, 0);
        }
    }

    pid_t pid_ = -1;
    int number_ = 0;
};

/// zel-select running on a thread of its own; the X server going away ends it, and run_zel's
/// time-out is the last resort.
class program_run {
public:
    program_run(const fs::path& directory, const std::string& display)
        : thread_([this, directory, display] {
              result_ = run_zel(directory, {}, {{"DISPLAY", display}}, 90,
                                // No desktop's settings: Qt's own button order puts Cancel at the right.
                                {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE",
                                 "QT_SCALE_FACTOR", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION",
                                 "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"});
              finished_ = true;
          })
    {}
    ~program_run()
    {
        if (thread_.joinable())
            thread_.join();
    }
    program_run(const program_run&) = delete;
    program_run& operator=(const program_run&) = delete;

    bool finished() const { return finished_; }
    /// Waits until the program ended or `limit` passed; true when it ended.
    bool wait(steady_clock::duration limit) const
    {
        auto deadline = steady_clock::now() + limit;
        while (!finished_ && steady_clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(50));
        return finished_;
    }
    /// The result, once finished() is true.
    const run_result& result()
    {
        thread_.join();
        return result_;
    }

private:
    std::atomic<bool> finished_{false};
    run_result result_;
    std::thread thread_;
};

/// The value of NAME=value in xdotool's --shell output, or -1.
int shell_value(const std::string& output, const std::string& name)
{
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(name + "=", 0) == 0)
            return std::atoi(line.c_str() + name.size() + 1);
    return -1;
}

struct file_state {
    std::string content;
    fs::file_time_type modified;
    bool operator==(const file_state& other) const { return content == other.content && modified == other.modified; }
};

/// The file's bytes and time after stamping it a year old, so that any rewrite shows.
file_state stamp(const fs::path& file)
{
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365));
    return {read_file(file), fs::last_write_time(file)};
}

file_state state_of(const fs::path& file)
{
    return {read_file(file), fs::last_write_time(file)};
}

/// The window titled `title` (a pattern) once it shows, or "" when the program ended first or
/// 30 s passed.
std::string window_of(const std::string& x, const program_run& program, const std::string& title = "^ZEL select$")
{
    std::string window;
    auto deadline = steady_clock::now() + seconds(30);
    while (window.empty() && !program.finished() && steady_clock::now() < deadline) {
        std::istringstream found(capture(x + "xdotool search --onlyvisible --name '" + title + "' 2>/dev/null"));
        std::getline(found, window);
        if (window.empty())
            std::this_thread::sleep_for(milliseconds(100));
    }
    return window;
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
    const std::string x = "DISPLAY=" + server.display() + " ";
    program_run program(tree.work(), server.display());
    // Whatever happens below, the X server goes first, which ends the program too.
    struct stop_first {
        x_server& server;
        ~stop_first() { server.stop(); }
    } stop{server};

    const std::string window = window_of(x, program);
    ASSERT_FALSE(window.empty()) << "no window titled \"ZEL select\" appeared; stderr: "
                                 << (program.finished() ? program.result().err : "(still running)");

    const auto config = stamp(tree.config());
    const auto disabled = stamp(tree.disabled());
    const auto settings = stamp(tree.settings());

    // Give the window a moment to paint before the picture is taken; the picture is for people.
    std::this_thread::sleep_for(seconds(1));
    const char* build_directory = std::getenv("ZEL_BUILD_DIR");
    auto screenshot = fs::path(build_directory ? build_directory : ".") / "window-screenshot.png";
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

namespace {

const std::string alice = "76561198000000101";
const std::string unnamed = "76561198000000202";
const std::string long_named = "76561198000000303";
const std::string dora = "76561198000000404";
const std::string long_name = "Bartholomew Maximilian Featherstonehaugh-Cholmondeley of the Long Names Society";

/// Steam names two enabled lenders (one too long for its column) and the disabled one; the
/// third enabled lender has no name, so its name editor is open.
std::string keys_config()
{
    return config_vdf({{alice, 1700000000}, {unnamed, 1710000000}, {long_named, 1705000000}},
                      {{alice, "Alice"}, {long_named, long_name}, {dora, "Dora"}});
}

std::string keys_disabled()
{
    return disabled_vdf({{dora, 1690000000}});
}

/// Four rows with a check box and a priority editor each, one name editor, three buttons.
constexpr int focus_stops = 4 * 2 + 1 + 3;

std::string entry_text(const VdfFile& document, const std::string& uid)
{
    auto devices = document.data()["InstallConfigStore"]["AuthorizedDevice"];
    return devices.contains(uid) ? devices[uid].getraw() : std::string();
}

/// The file's inode: every save puts a new file in place, so a new number shows a save.
ino_t inode_of(const fs::path& file)
{
    struct stat status {};
    return ::stat(file.c_str(), &status) == 0 ? status.st_ino : 0;
}

/// Ends the program by stopping the X server, when a failed assertion leaves it running.
struct stop_if_running {
    x_server& server;
    const program_run& program;
    ~stop_if_running()
    {
        if (!program.finished())
            server.stop();
    }
};

}  // namespace

TEST(WindowOnX11, keyboard_sequences_keep_every_share_whole)
{
    if (auto missing = missing_x_tool(); !missing.empty())
        GTEST_SKIP() << missing << " is not installed (scripts/install-deps.sh test installs it)";

    steam_tree original(keys_config());
    write_file(original.disabled(), keys_disabled());
    const VdfFile original_config(original.config().string());
    const VdfFile original_disabled(original.disabled().string());

    x_server server;
    ASSERT_TRUE(server.running()) << "Xvfb did not start on any display from :91 to :129";
    const std::string x = "DISPLAY=" + server.display() + " ";
    struct stop_last {
        x_server& server;
        ~stop_last() { server.stop(); }
    } stop{server};

    // Keys go to the window with the X input focus, and without a window manager nobody else
    // gives it.
    auto open_window = [&](const program_run& program) {
        auto window = window_of(x, program);
        if (!window.empty())
            capture(x + "timeout 10 xdotool windowfocus --sync " + window + " 2>&1");
        return window;
    };
    auto window_size = [&](const std::string& window) {
        auto geometry = capture(x + "xdotool getwindowgeometry --shell " + window);
        return std::pair{shell_value(geometry, "WIDTH"), shell_value(geometry, "HEIGHT")};
    };

    // Which of the two buttons at the right is OK depends on the platform's button order: from
    // the first check box, Shift+Tab reaches the rightmost button and Return presses it. This
    // run also takes the pictures, for people: at the opening size and larger.
    bool ok_is_rightmost = false;
    {
        steam_tree tree(keys_config());
        write_file(tree.disabled(), keys_disabled());
        program_run program(tree.work(), server.display());
        stop_if_running stop_program{server, program};
        const auto window = open_window(program);
        ASSERT_FALSE(window.empty()) << "no window titled \"ZEL select\" appeared; stderr: "
                                     << (program.finished() ? program.result().err : "(still running)");
        const char* build_directory = std::getenv("ZEL_BUILD_DIR");
        const fs::path pictures = build_directory ? build_directory : ".";
        for (auto [width, height] : {std::pair{700, 400}, std::pair{1000, 600}}) {
            if (window_size(window) != std::pair{width, height})
                capture(x + "xdotool windowsize --sync " + window + " " + std::to_string(width) + " " +
                        std::to_string(height));
            std::this_thread::sleep_for(milliseconds(500));
            auto picture = pictures / ("window-" + std::to_string(width) + "x" + std::to_string(height) + ".png");
            capture(x + "import -window " + window + " '" + picture.string() + "' 2>&1");
            EXPECT_GT(fs::exists(picture) ? fs::file_size(picture) : 0, 0u) << picture;
        }
        const auto config_before = inode_of(tree.config());
        capture(x + "xdotool key shift+Tab Return");
        ASSERT_TRUE(program.wait(seconds(20))) << "Shift+Tab, Return pressed no button";
        EXPECT_EQ(program.result().status, 0);
        ok_is_rightmost = inode_of(tree.config()) != config_before;
    }

    // OK's centre, from the window's right and bottom edges: buttons at least 75 pixels wide,
    // about 6 apart, inside a margin of about 10. The first point that closes the window is
    // tried first from then on; a click beside a button does nothing.
    std::vector<std::pair<int, int>> ok_points;
    for (int from_bottom : {22, 18, 26, 30, 14})
        for (int from_right : ok_is_rightmost ? std::vector<int>{45} : std::vector<int>{135, 125, 145})
            ok_points.emplace_back(from_right, from_bottom);
    auto click_ok = [&](const std::string& window, const program_run& program) {
        auto [width, height] = window_size(window);
        for (auto point = ok_points.begin(); point != ok_points.end(); ++point) {
            capture(x + "xdotool mousemove --window " + window + " " + std::to_string(width - point->first) + " " +
                    std::to_string(height - point->second) + " click 1");
            if (program.wait(seconds(3))) {
                std::rotate(ok_points.begin(), point, point + 1);
                return true;
            }
        }
        return false;
    };

    struct final_key {
        const char* name;
        const char* xdotool;
        const char* typed;  // what the name editor holds if it had the focus
    };
    const final_key digit{"7", "type 7", "7"}, letter{"x", "type x", "x"}, space{"space", "key space", " "};
    struct sequence {
        int tabs;
        bool forward;
        const final_key& last;
    };
    // Each run is a new process and costs about a second, so only Space, which ticks boxes and
    // presses buttons, goes to every stop and past the wrap. From the first check box, Shift+Tab
    // 2, 4, 6, 9 and 11 times reaches a button and the priority editors of the rows from the
    // bottom up, and 8 the name editor, so the digit reorders rows and names a lender; Tab 1, 4,
    // 7 and 10 times puts the letter in a priority editor, the name editor, the disabled share's
    // check box and a button. 0 and 13 are the first check box and a stop past the wrap.
    std::vector<sequence> sequences;
    for (int tabs = 0; tabs <= focus_stops + 2; ++tabs)
        sequences.push_back({tabs, true, space});
    for (int tabs : {0, 2, 4, 6, 8, 9, 11, 13})
        sequences.push_back({tabs, false, digit});
    for (int tabs : {1, 4, 7, 10, 13})
        sequences.push_back({tabs, true, letter});

    int saved = 0;
    for (const auto& keys : sequences) {
        SCOPED_TRACE(std::to_string(keys.tabs) + (keys.forward ? " Tab, then " : " Shift+Tab, then ") + keys.last.name);
        steam_tree tree(keys_config());
        write_file(tree.disabled(), keys_disabled());
        program_run program(tree.work(), server.display());
        stop_if_running stop_program{server, program};
        const auto window = open_window(program);
        ASSERT_FALSE(window.empty()) << "no window titled \"ZEL select\" appeared; stderr: "
                                     << (program.finished() ? program.result().err : "(still running)");
        const auto config_before = inode_of(tree.config());

        std::string tabs;
        for (int step = 0; step < keys.tabs; ++step)
            tabs += keys.forward ? " Tab" : " shift+Tab";
        if (!tabs.empty())
            capture(x + "xdotool key" + tabs);
        capture(x + "xdotool " + keys.last.xdotool);
        // Space on OK or Cancel closes the window itself; anything else is saved with OK.
        bool clicked = false;
        if (!program.wait(milliseconds(500)) &&
            !capture(x + "xdotool search --onlyvisible --name '^ZEL select$' 2>/dev/null").empty()) {
            ASSERT_TRUE(click_ok(window, program)) << "no click near OK closed the window";
            clicked = true;
        }
        ASSERT_TRUE(program.wait(seconds(20))) << "the window did not close";
        const auto& result = program.result();
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "");
        const bool written = inode_of(tree.config()) != config_before;
        EXPECT_TRUE(written || !clicked) << "the click near OK did not save";
        saved += written;

        VdfFile config(tree.config().string());
        VdfFile disabled(tree.disabled().string());
        for (const auto& uid : {alice, unnamed, long_named, dora}) {
            auto enabled = entry_text(config, uid);
            auto off = entry_text(disabled, uid);
            EXPECT_TRUE(enabled.empty() != off.empty()) << uid << " must stand in exactly one file";
            EXPECT_EQ(enabled + off, entry_text(original_config, uid) + entry_text(original_disabled, uid))
                << uid << "'s entry changed";
        }
        auto names = nlohmann::json::parse(read_file(tree.settings()))["namecache"]["fallback"];
        EXPECT_EQ(names[alice], "Alice");
        EXPECT_EQ(names[long_named], long_name);
        EXPECT_EQ(names[dora], "Dora");
        EXPECT_TRUE(names[unnamed] == "Unknown Lender" || names[unnamed] == keys.last.typed) << names[unnamed];
    }
    EXPECT_GT(saved, static_cast<int>(sequences.size()) / 2) << "most runs end with OK";
}

TEST(WindowOnX11, window_mode_without_a_display_ends_with_one_error_line)
{
    steam_tree tree(config_vdf({{"101", 1700000000}}));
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
    const std::string x = "DISPLAY=" + server.display() + " ";

    const std::string no_device = "\"InstallConfigStore\"\n{\n\t\"AuthorizedLender\"\n\t{\n\t}\n}\n";
    struct failure_case {
        const char* what;
        std::string config;       // config.vdf, or "" for none at all and no Steam either
        bool hold_lock;           // another run holds the working directory
        std::string message;      // a line of the message, printed and shown
        bool on_standard_output;  // else on standard error
    };
    const std::vector<failure_case> cases = {
        {"malformed config.vdf", "\"InstallConfigStore\"\n{\n\t\"AuthorizedDevice\"\n", false,
         "config.vdf: line 3: key \"AuthorizedDevice\" has no value", false},
        {"no AuthorizedDevice", no_device, false, "holds no family-sharing authorisations", false},
        {"lock held by another run", config_vdf({{"101", 1700000000}}), true, "another zel-select run", false},
        {"Steam folder chooser cancelled", "", false,
         "zel-select needs Steam's folder, the one that holds steam.sh; none was chosen, and nothing was changed.",
         true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        steam_tree tree(test.config.empty() ? config_vdf({}) : test.config);
        if (test.config.empty())
            fs::remove(tree.steam() / "steam.sh");
        files::directory_lock lock;
        if (test.hold_lock) {
            ASSERT_TRUE(lock.acquire(tree.work().string(), milliseconds(0)));
        }
        program_run program(tree.work(), server.display());
        stop_if_running stop_program{server, program};
        if (test.config.empty()) {
            const auto chooser = window_of(x, program, "^Please select Steam directory$");
            ASSERT_FALSE(chooser.empty()) << "no Steam folder chooser appeared";
            capture(x + "timeout 10 xdotool windowfocus --sync " + chooser + " key Escape 2>&1");
        }
        const auto box = window_of(x, program, "^zel-select$");
        ASSERT_FALSE(box.empty()) << "no message box appeared; stderr: "
                                  << (program.finished() ? program.result().err : "(still running)");
        std::this_thread::sleep_for(milliseconds(500));
        const char* build_directory = std::getenv("ZEL_BUILD_DIR");
        const auto picture = fs::path(build_directory ? build_directory : ".") /
                             ("failure-" + std::to_string(&test - cases.data()) + ".png");
        capture(x + "import -window " + box + " '" + picture.string() + "' 2>&1");
        EXPECT_GT(fs::exists(picture) ? fs::file_size(picture) : 0, 0u) << picture;
        EXPECT_FALSE(program.finished()) << "the run ended before the message was read";
        capture(x + "timeout 10 xdotool windowfocus --sync " + box + " key Return 2>&1");
        ASSERT_TRUE(program.wait(seconds(20))) << "Return did not close the message box";
        const auto& result = program.result();
        EXPECT_EQ(result.status, 1);
        const std::string& printed = test.on_standard_output ? result.out : result.err;
        EXPECT_NE(printed.find(test.message), std::string::npos) << result.out << result.err;
    }
}
