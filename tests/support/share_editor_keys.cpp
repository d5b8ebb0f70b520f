#include "support/share_editor_keys.h"

#include "support/game_caches.h"
#include "vdf/vdf_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace zel_test {

using namespace keys_lenders;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

/// Four rows with a check box and a priority editor each, one name editor, three buttons, the
/// search field.
constexpr int focus_stops = 4 * 2 + 1 + 3 + 1;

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

std::pair<int, int> window_size(const x_server& server, const std::string& window)
{
    auto geometry = capture(server.prefix() + "xdotool getwindowgeometry --shell " + window + " 2>/dev/null");
    return {shell_value(geometry, "WIDTH"), shell_value(geometry, "HEIGHT")};
}

struct final_key {
    const char* name;
    const char* xdotool;
    const char* typed;  // what the name editor holds if it had the focus
};
const final_key digit{"7", "type 7", "7"}, letter{"x", "type x", "x"}, space{"space", "key space", " "},
    digit_enter{"7, Return", "key 7 Return", "7"}, erase_enter{"BackSpace, Return", "key BackSpace Return", ""};
/// How a sequence's window closes: as its keys make it, by itself (saved), or only by the click on OK.
enum class closing { either, by_itself, by_click };
struct sequence {
    int tabs;
    bool forward;
    const final_key& last;
    closing closes = closing::either;
};

}  // namespace

std::string keys_config(const std::string& line_end)
{
    return with_line_end(config_vdf({{alice, 1700000000}, {unnamed, 1710000000}, {long_named, 1705000000}},
                                    {{alice, "Alice"}, {long_named, long_name}, {dora, "Dora"}}),
                         line_end);
}

std::string keys_disabled(const std::string& line_end)
{
    return with_line_end(disabled_vdf({{dora, 1690000000}}), line_end);
}

void write_keys_caches(const fs::path& steam_data, const std::string& line_end)
{
    write_game_caches(steam_data, {{36, {220}}, {40, {220}}, {50, {400}}}, {{220, "Half-Life 2"}, {400, "Portal"}},
                      {{alice, {"36"}}, {long_named, {"40"}}, {dora, {"40"}}}, line_end);
}

std::string focused_editor_window(const x_server& server, const program_run& program)
{
    auto window = window_of(server, program, "^ZEL select$");
    if (!window.empty())
        capture(server.prefix() + "timeout 10 xdotool windowfocus --sync " + window + " 2>&1");
    return window;
}

void run_keyboard_sequences(x_server& server, const start_editor& start, const std::string& line_end,
                            milliseconds settle, const fs::path& pictures, const std::string& name)
{
    const std::string x = server.prefix();
    const temp_dir originals;
    write_file(originals.path() / "config.vdf", keys_config(line_end));
    write_file(originals.path() / "disabled.vdf", keys_disabled(line_end));
    const auto original_config = std::make_unique<VdfFile>((originals.path() / "config.vdf").string());
    const auto original_disabled = std::make_unique<VdfFile>((originals.path() / "disabled.vdf").string());

    // Which of the two buttons at the right is OK depends on the platform's button order: from
    // the first check box, Shift+Tab twice (past the search field) reaches the rightmost button
    // and Return presses it. This
    // run also takes the pictures, for people: at the opening size and larger.
    bool ok_is_rightmost = false;
    {
        const auto run = start();
        stop_if_running stop_program{server, run->program()};
        const auto window = focused_editor_window(server, run->program());
        ASSERT_FALSE(window.empty()) << "no window titled \"ZEL select\" appeared; stderr: "
                                     << (run->program().finished() ? run->program().result().err : "(still running)");
        for (auto [width, height] : {std::pair{700, 400}, std::pair{1000, 600}}) {
            if (window_size(server, window) != std::pair{width, height})
                capture(x + "xdotool windowsize --sync " + window + " " + std::to_string(width) + " " +
                        std::to_string(height));
            std::this_thread::sleep_for(milliseconds(500));
            auto picture = pictures / (name + "-" + std::to_string(width) + "x" + std::to_string(height) + ".png");
            capture(x + "import -window " + window + " '" + picture.string() + "' 2>&1");
            EXPECT_GT(fs::exists(picture) ? fs::file_size(picture) : 0, 0u) << picture;
        }
        const auto config_before = inode_of(run->config());
        capture(x + "xdotool key shift+Tab shift+Tab Return");
        ASSERT_TRUE(run->program().wait(seconds(20))) << "Shift+Tab twice, Return pressed no button";
        EXPECT_EQ(run->program().result().status, 0);
        ok_is_rightmost = inode_of(run->config()) != config_before;
    }

    // OK's centre, from the window's right and bottom edges: buttons at least 75 pixels wide,
    // about 6 apart, inside a margin of about 10. The first point that closes the window is
    // tried first from then on; a click beside a button does nothing.
    std::vector<std::pair<int, int>> ok_points;
    for (int from_bottom : {22, 18, 26, 30, 14})
        for (int from_right : ok_is_rightmost ? std::vector<int>{45} : std::vector<int>{135, 125, 145})
            ok_points.emplace_back(from_right, from_bottom);
    auto click_ok = [&](const std::string& window, const program_run& program) {
        auto [width, height] = window_size(server, window);
        for (auto point = ok_points.begin(); point != ok_points.end(); ++point) {
            capture(x + "xdotool mousemove --window " + window + " " + std::to_string(width - point->first) + " " +
                    std::to_string(height - point->second) + " click 1 2>/dev/null");
            if (program.wait(seconds(3))) {
                std::rotate(ok_points.begin(), point, point + 1);
                return true;
            }
        }
        return false;
    };

    // Each run is a new process and costs about a second, so only Space, which ticks boxes and
    // presses buttons, goes to every stop and past the wrap. From the first check box, Shift+Tab
    // once reaches the search field, 3, 5, 7, 10 and 12 times a button and the priority editors
    // of the rows from the bottom up, and 9 the name editor, so the digit searches, reorders
    // rows and names a lender; Tab 1, 4, 7, 10 and 12 times puts the letter in a priority
    // editor, the name editor, the disabled share's check box, a button and the search field.
    // 0 and 14 are the first check box and a stop past the wrap.
    std::vector<sequence> sequences;
    for (int tabs = 0; tabs <= focus_stops + 2; ++tabs)
        sequences.push_back({tabs, true, space});
    for (int tabs : {0, 1, 3, 5, 7, 9, 10, 12, 14})
        sequences.push_back({tabs, false, digit});
    for (int tabs : {1, 4, 7, 10, 12, 14})
        sequences.push_back({tabs, true, letter});
    // Return in the disabled share's priority editor and in the name editor takes the digit and
    // presses OK; in a priority editor emptied it waits for a number, and in the search field it
    // chooses what the digit finds, not OK.
    for (int tabs : {5, 9})
        sequences.push_back({tabs, false, digit_enter, closing::by_itself});
    sequences.push_back({1, true, erase_enter, closing::by_click});
    sequences.push_back({1, false, digit_enter, closing::by_click});

    int saved = 0;
    for (const auto& keys : sequences) {
        SCOPED_TRACE(std::to_string(keys.tabs) + (keys.forward ? " Tab, then " : " Shift+Tab, then ") + keys.last.name);
        const auto run = start();
        program_run& program = run->program();
        stop_if_running stop_program{server, program};
        const auto window = focused_editor_window(server, program);
        ASSERT_FALSE(window.empty()) << "no window titled \"ZEL select\" appeared; stderr: "
                                     << (program.finished() ? program.result().err : "(still running)");
        const auto config_before = inode_of(run->config());

        std::string tabs;
        for (int step = 0; step < keys.tabs; ++step)
            tabs += keys.forward ? " Tab" : " shift+Tab";
        if (!tabs.empty())
            capture(x + "xdotool key" + tabs);
        capture(x + "xdotool " + keys.last.xdotool);
        // Space on OK or Cancel closes the window itself; anything else is saved with OK.
        bool clicked = false;
        if (!program.wait(settle) &&
            !capture(x + "xdotool search --onlyvisible --name '^ZEL select$' 2>/dev/null").empty()) {
            ASSERT_TRUE(click_ok(window, program)) << "no click near OK closed the window";
            clicked = true;
        }
        ASSERT_TRUE(program.wait(seconds(20))) << "the window did not close";
        const auto& result = program.result();
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "");
        const bool written = inode_of(run->config()) != config_before;
        EXPECT_TRUE(written || !clicked) << "the click near OK did not save";
        if (keys.closes == closing::by_itself) {
            EXPECT_TRUE(written && !clicked) << "the keys did not save and close the window";
        } else if (keys.closes == closing::by_click) {
            EXPECT_TRUE(clicked) << "the keys closed the window";
        }
        saved += written;

        VdfFile config(run->config().string());
        VdfFile disabled(run->disabled().string());
        for (const auto& uid : {alice, unnamed, long_named, dora}) {
            auto enabled = entry_text(config, uid);
            auto off = entry_text(disabled, uid);
            EXPECT_TRUE(enabled.empty() != off.empty()) << uid << " must stand in exactly one file";
            EXPECT_EQ(enabled + off, entry_text(*original_config, uid) + entry_text(*original_disabled, uid))
                << uid << "'s entry changed";
        }
        auto names = nlohmann::json::parse(read_file(run->settings()))["namecache"]["fallback"];
        EXPECT_EQ(names[alice], "Alice");
        EXPECT_EQ(names[long_named], long_name);
        EXPECT_EQ(names[dora], "Dora");
        EXPECT_TRUE(names[unnamed] == "Unknown Lender" || names[unnamed] == keys.last.typed) << names[unnamed];
    }
    EXPECT_GT(saved, static_cast<int>(sequences.size()) / 2) << "most runs end with OK";
}

void run_game_search(x_server& server, const start_editor& start, const fs::path& pictures, const std::string& name)
{
    const std::string x = server.prefix();
    const auto run = start();
    program_run& program = run->program();
    stop_if_running stop_program{server, program};
    const auto window = focused_editor_window(server, program);
    ASSERT_FALSE(window.empty()) << "no window titled \"ZEL select\" appeared; stderr: "
                                 << (program.finished() ? program.result().err : "(still running)");
    const auto config = stamp(run->config());
    const auto disabled = stamp(run->disabled());
    const auto settings = stamp(run->settings());

    // The caches are read once the window shows; what is typed before waits for them.
    capture(x + "xdotool key ctrl+f");
    capture(x + "xdotool type --delay 50 half");
    std::this_thread::sleep_for(milliseconds(500));
    capture(x + "xdotool key Return");
    std::this_thread::sleep_for(milliseconds(300));
    capture(x + "xdotool key Return");
    std::this_thread::sleep_for(milliseconds(500));
    ASSERT_FALSE(program.finished()) << "Return in the search field closed the window";
    const auto picture = pictures / (name + "-search.png");
    capture(x + "import -window " + window + " '" + picture.string() + "' 2>&1");
    EXPECT_GT(fs::exists(picture) ? fs::file_size(picture) : 0, 0u) << picture;

    if (!capture("command -v xclip").empty()) {
        // The line stands right below the field, whose height the platform's fonts decide: a
        // click at each height in turn, from the field down, until one selects the line. A copy
        // reaches X's clipboard some time after the keys (later under Wine on a busy machine):
        // each click waits for the clipboard to lose a mark put there before it.
        const std::string line = "Half-Life 2 (220): you would play Alice's copy; " + long_name +
                                 " could lend it too, and Dora, whose share is disabled";
        const std::string mark = "(nothing copied)";
        std::string copied;
        std::string tried;
        for (int y = 20; y < 160 && copied != line; y += 8) {
            capture("printf %s '" + mark + "' | " + x + "xclip -selection clipboard >/dev/null 2>&1");
            capture(x + "xdotool mousemove --window " + window + " 40 " + std::to_string(y) +
                    " click 1 key ctrl+a ctrl+c");
            const auto deadline = std::chrono::steady_clock::now() + seconds(3);
            do {
                std::this_thread::sleep_for(milliseconds(100));
                copied = capture(x + "xclip -o -selection clipboard 2>/dev/null");
            } while (copied == mark && std::chrono::steady_clock::now() < deadline);
            tried += "\n  at " + std::to_string(y) + ": '" + copied + "'";
        }
        EXPECT_EQ(copied, line) << "copied at each height:" << tried;
        // Back to the field, as Ctrl+F goes there.
        capture(x + "xdotool key ctrl+f");
    }

    // Escape empties the field; in the empty field, Escape closes the unchanged table.
    capture(x + "xdotool key Escape");
    std::this_thread::sleep_for(milliseconds(500));
    ASSERT_FALSE(program.finished()) << "Escape in a field that held text closed the window";
    capture(x + "xdotool key Escape");
    ASSERT_TRUE(program.wait(seconds(20))) << "Escape in the empty field did not close the window";
    EXPECT_EQ(program.result().status, 0) << program.result().err;
    EXPECT_TRUE(state_of(run->config()) == config) << "config.vdf was written";
    EXPECT_TRUE(state_of(run->disabled()) == disabled) << "zel-disabled.vdf was written";
    EXPECT_TRUE(state_of(run->settings()) == settings) << "zel-settings.json was written";
}

namespace {

/// The share editor's question on closing, once it shows above `window` (it has the same
/// title), or "" when none showed.
std::string question_over(const x_server& server, const program_run& program, const std::string& window)
{
    const auto deadline = std::chrono::steady_clock::now() + seconds(20);
    while (!program.finished() && std::chrono::steady_clock::now() < deadline) {
        std::istringstream found(
            capture(server.prefix() + "xdotool search --onlyvisible --name '^ZEL select$' 2>/dev/null"));
        for (std::string id; std::getline(found, id);)
            if (!id.empty() && id != window)
                return id;
        std::this_thread::sleep_for(milliseconds(100));
    }
    return "";
}

bool question_gone(const x_server& server, const std::string& question)
{
    const auto deadline = std::chrono::steady_clock::now() + seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (capture(server.prefix() + "xdotool search --onlyvisible --name '^ZEL select$' 2>/dev/null")
                .find(question) == std::string::npos)
            return true;
        std::this_thread::sleep_for(milliseconds(100));
    }
    return false;
}

}  // namespace

void run_closing_question(x_server& server, const start_editor& start, const fs::path& pictures,
                          const std::string& name)
{
    const std::string x = server.prefix();
    for (bool save : {false, true}) {
        SCOPED_TRACE(save ? "Return: Save" : "Escape: back to editing");
        const auto run = start();
        program_run& program = run->program();
        stop_if_running stop_program{server, program};
        const auto window = focused_editor_window(server, program);
        ASSERT_FALSE(window.empty()) << "no window titled \"ZEL select\" appeared; stderr: "
                                     << (program.finished() ? program.result().err : "(still running)");
        // Stamped files look changed by another program to a save, which then refuses.
        const auto config = save ? state_of(run->config()) : stamp(run->config());
        const auto disabled = save ? state_of(run->disabled()) : stamp(run->disabled());
        const auto settings = save ? state_of(run->settings()) : stamp(run->settings());

        // Alice's check box, the first stop, cleared; Escape asks before closing.
        capture(x + "xdotool key space Escape");
        const auto question = question_over(server, program, window);
        ASSERT_FALSE(question.empty()) << "no question on closing a changed table";
        std::this_thread::sleep_for(milliseconds(500));
        if (!save) {
            const auto picture = pictures / (name + "-question.png");
            capture(x + "import -window " + question + " '" + picture.string() + "' 2>&1");
            EXPECT_GT(fs::exists(picture) ? fs::file_size(picture) : 0, 0u) << picture;
        }
        capture(x + "xdotool key " + (save ? "Return" : "Escape"));
        if (save) {
            ASSERT_TRUE(program.wait(seconds(20))) << "Save did not close the window";
            EXPECT_EQ(program.result().status, 0) << program.result().err;
            VdfFile saved_config(run->config().string());
            VdfFile saved_disabled(run->disabled().string());
            EXPECT_EQ(entry_text(saved_config, alice), "");
            EXPECT_NE(entry_text(saved_disabled, alice), "");
            continue;
        }
        ASSERT_TRUE(question_gone(server, question)) << "Escape did not answer the question";
        EXPECT_FALSE(program.finished()) << "Escape in the question closed the window";
        // The window has the keyboard again, with the focus on the check box.
        std::this_thread::sleep_for(milliseconds(500));
        EXPECT_EQ(capture(x + "xdotool getwindowfocus 2>/dev/null"), window + "\n")
            << "the window did not get the keyboard back";
        const auto picture = pictures / (name + "-after-question.png");
        capture(x + "import -window " + window + " '" + picture.string() + "' 2>&1");
        // Space ticks the box again: the table is as it opened, and Escape closes it at once.
        capture(x + "xdotool key space Escape");
        ASSERT_TRUE(program.wait(seconds(20))) << "the window did not close";
        EXPECT_EQ(program.result().status, 0) << program.result().err;
        EXPECT_TRUE(state_of(run->config()) == config) << "config.vdf was written";
        EXPECT_TRUE(state_of(run->disabled()) == disabled) << "zel-disabled.vdf was written";
        EXPECT_TRUE(state_of(run->settings()) == settings) << "zel-settings.json was written";
    }
}

}  // namespace zel_test
