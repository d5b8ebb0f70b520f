// The keyboard sequences that the window tests send to the share editor on a real X server,
// and what must hold after each: every share whole in exactly one file, the names Steam gave
// unchanged. The Linux window and the Windows window (under Wine) go through the same ones.
#pragma once

#include "support/x_display.h"
#include "support/zel_test.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace zel_test {

/// The lenders of the keyboard tests: Steam names two enabled lenders (one too long for its
/// column) and the disabled one; the third enabled lender has no name, so its name editor is
/// open.
namespace keys_lenders {
inline const std::string alice = "76561198000000101";
inline const std::string unnamed = "76561198000000202";
inline const std::string long_named = "76561198000000303";
inline const std::string dora = "76561198000000404";
inline const std::string long_name = "Bartholomew Maximilian Featherstonehaugh-Cholmondeley of the Long Names Society";
}  // namespace keys_lenders

/// config.vdf and zel-disabled.vdf of the keyboard tests, with `line_end` ending each line.
std::string keys_config(const std::string& line_end = "\n");
std::string keys_disabled(const std::string& line_end = "\n");
/// Steam's caches and the lenders' licence lists of the keyboard tests below the Steam data
/// folder `steam_data`: Alice, the long-named lender and Dora hold Half-Life 2 (220).
void write_keys_caches(const fs::path& steam_data, const std::string& line_end = "\n");

/// One run of the share editor on fresh files that hold keys_config() and keys_disabled().
class editor_run {
public:
    virtual ~editor_run() = default;
    virtual fs::path config() const = 0;
    virtual fs::path disabled() const = 0;
    virtual fs::path settings() const = 0;
    virtual program_run& program() = 0;
};
using start_editor = std::function<std::unique_ptr<editor_run>()>;

/// The share editor's window once it shows, with the X input focus (without a window manager
/// nobody else gives it); "" when none showed.
std::string focused_editor_window(const x_server& server, const program_run& program);

/// Sends each sequence (Tab or Shift+Tab some times, then Space, a digit or a letter) to a new
/// run, saves with a click on OK unless the keys closed the window within `settle`, and checks
/// the files, whose lines end with `line_end`. The first run also takes pictures of the window,
/// <pictures>/<name>-<width>x<height>.png.
void run_keyboard_sequences(x_server& server, const start_editor& start, const std::string& line_end,
                            std::chrono::milliseconds settle, const fs::path& pictures, const std::string& name);

/// Searches for a game with the keys on a new run: Ctrl+F, a part of the name, Return chooses it
/// and Return again presses no OK; then, where xclip is installed, the line is copied with a
/// click on it and Ctrl+A, Ctrl+C, and checked; Escape empties the field and Escape closes the
/// unchanged table, unwritten. Takes a picture of the window with the game chosen,
/// <pictures>/<name>-search.png.
void run_game_search(x_server& server, const start_editor& start, const fs::path& pictures, const std::string& name);

/// Closes a changed table with Escape and answers the question with the keyboard, each on a new
/// run: Escape goes back to editing, the window then has the keyboard and the focus where it
/// was, and Space and Escape take the change back and close it unwritten; Return saves (Save is
/// the default). Takes a picture of the question, <pictures>/<name>-question.png.
void run_closing_question(x_server& server, const start_editor& start, const fs::path& pictures,
                          const std::string& name);

}  // namespace zel_test
