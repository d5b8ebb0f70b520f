// The entry of zel-select: the command line, the choice of mode and the order of a run.
// Every failure ends here, where it is turned into a message and an exit status.
#include "run/run.h"

#include "core/controller.h"
#include "core/edits.h"
#include "core/host_system.h"
#include "core/output.h"
#include "run/command_line.h"
#include "window_layer/window_layer.h"

#include <chrono>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

struct steam_decisions {
    bool quit = false;
    bool start = false;
    bool restart = false;
};

steam_decisions decide_steam(const command_line& options, const zel_virura& zel)
{
    bool automatic = !options.no_auto_steam;
    return {options.quit_steam || (automatic && zel.auto_quit()),
            options.start_steam || (automatic && zel.auto_start()),
            options.restart_steam || (automatic && zel.auto_restart())};
}

bool is_file(const std::string& path)
{
    std::error_code error;
    return fs::is_regular_file(files::native_path(path), error);
}

/// `path` as an absolute path, for messages that must make sense from any directory.
std::string absolute(const std::string& path)
{
    std::error_code error;
    fs::path whole = fs::absolute(files::native_path(path), error).lexically_normal();
    if (error)
        return path;
    // "." becomes "/dir/" when made normal; the trailing separator says nothing.
    if (whole.has_relative_path() && whole.filename().empty())
        whole = whole.parent_path();
    return files::utf8_path(whole);
}

/// Looks for the Steam executable in the usual places; stores the first that holds it as the
/// Steam directory (and as the data directory, which find_config then checks) and says so.
/// Returns the places looked at.
std::vector<std::string> look_in_usual_places(zel_virura& zel)
{
    const fs::path executable = files::native_path(zel.steam_exe).filename();
    std::vector<std::string> searched;
    for (const std::string& directory : usual_steam_directories()) {
        searched.push_back(directory);
        if (!is_file(files::utf8_path(files::native_path(directory) / executable)))
            continue;
        zel.set_steam_directory(directory);
        zel.set_steam_data_directory(directory);
        zel.save_steam_directories();
        const bool saved = zel.access == file_access::read_write;
        zel_warning_output() << "zel-select: found Steam in " << directory
                             << (saved ? "; saved in " : "; not saved in ") << absolute(zel_virura::settings_file)
                             << (saved ? "" : ", which another zel-select run holds") << "\n";
        break;
    }
    return searched;
}

/// What to do when Steam is in none of the places looked at: the settings' place first.
std::string steam_not_found(const zel_virura& zel, const std::vector<std::string>& usual_places)
{
    const std::string executable = files::utf8_path(files::native_path(zel.steam_exe).filename());
    const std::string configured = absolute(zel.steam_directory());
    std::string text = "Can't find " + absolute(zel.steam_exe) + "\nLooked for " + executable + " in:\n  " +
                       configured + " (\"steampath\" in the settings file)\n";
    for (const std::string& directory : usual_places) {
        if (absolute(directory) != configured)
            text += "  " + directory + "\n";
    }
    text += "You might need to edit " + absolute(zel_virura::settings_file) +
            " to point to the steam directory: set \"steampath\" to the folder that holds " + executable +
            ", for example " + platform_steam.steampath_example + "\n";
    if (has_window())
        text += "or start zel-select -g to choose the folder in its window\n";
    return text;
}

/// Makes sure the Steam executable exists: where the settings say, else in the usual places,
/// else asking for the Steam directory in window mode.
void find_steam_executable(zel_virura& zel, window_session* window)
{
    if (is_file(zel.steam_exe))
        return;
    const std::vector<std::string> usual_places = look_in_usual_places(zel);
    while (!is_file(zel.steam_exe)) {
        if (!window)
            throw setup_error(steam_not_found(zel, usual_places));
        window->choose_steam_directory(zel);
    }
}

/// Makes sure config.vdf exists, trying the Steam directory itself and its subdirectory steam.
void find_config(zel_virura& zel)
{
    if (is_file(zel.file_config))
        return;
    for (const char* candidate : {"", "steam"}) {
        zel.set_steam_data_directory(files::utf8_path(files::native_path(zel.steam_directory()) / candidate));
        zel.save_steam_directories();
        if (is_file(zel.file_config))
            return;
    }
    throw setup_error("Can't find " + absolute(zel.file_config) + "\nYou might need to edit " +
                      absolute(zel_virura::settings_file) + " to point to the steam directory\n");
}

/// Locks `directory` for this run, or throws data_error when another run holds it too long.
void lock_directory(files::directory_lock& lock, const std::string& directory)
{
    // Long enough for another command-line run to finish, short enough not to seem hung.
    constexpr std::chrono::seconds patience{5};
    if (!lock.acquire(directory, patience))
        throw data_error("another zel-select run, perhaps its window, holds these files (" + absolute(directory) +
                         "); try again when it has ended");
}

/// Locks `directory` for a run that only reads, if that can be done at once; false, said in
/// one line, when another run holds it. A window holds its lock for as long as it is open, and
/// a listing changes no share: it need not wait, only leave every file as it is.
bool lock_without_waiting(files::directory_lock& lock, const std::string& directory, const char* doing)
{
    if (lock.acquire(directory, std::chrono::milliseconds{0}))
        return true;
    zel_warning_output() << "zel-select: another zel-select run, perhaps its window, holds these files ("
                         << absolute(directory) << "); " << doing << " them as they are, without saving "
                         << zel_virura::settings_file << "\n";
    return false;
}

/// Locks `directory` for a window run. When another window run holds it, that run brings its
/// window to the front instead: false then, said in one line, and this run ends. Otherwise as
/// lock_directory, and from then on a later window run is answered while `answering` lives.
bool lock_for_window(files::directory_lock& lock, const std::string& directory, window_session& window,
                     std::vector<std::unique_ptr<window_session::answering>>& answering)
{
    if (!lock.acquire(directory, std::chrono::milliseconds{0})) {
        if (window.bring_holder_to_front(directory)) {
            zel_warning_output() << "zel-select: the window of another zel-select run shows these files ("
                                 << absolute(directory) << "); brought it to the front\n";
            return false;
        }
        lock_directory(lock, directory);
    }
    if (auto answer = window.answer_later_runs(directory))
        answering.push_back(std::move(answer));
    return true;
}

int run_mode(const command_line& options, bool edit_mode, window_session* window)
{
    // One run at a time changes the settings, the disabled shares and config.vdf: the working
    // directory is locked first, Steam's config directory second, by every run. A run that only
    // reads goes on without a lock it cannot have at once, and from then on writes nothing.
    files::directory_lock lock;
    // After the lock, so that this run stops answering before it lets the lock go.
    std::vector<std::unique_ptr<window_session::answering>> answering;
    bool handed_over = false;
    const auto take_lock = [&](const std::string& directory) {
        if (!edit_mode)
            return lock_without_waiting(lock, directory, options.list ? "listing" : "reading");
        if (window) {
            handed_over = !lock_for_window(lock, directory, *window, answering);
            return !handed_over;
        }
        lock_directory(lock, directory);
        return true;
    };
    const bool locked = take_lock(".");
    if (handed_over)
        return 0;
    // A window run leaves no settings file when the person cancels the Steam folder choice.
    zel_virura zel(locked ? file_access::read_write : file_access::read_only,
                   window ? settings_creation::on_first_save : settings_creation::on_loading);
    auto steam = decide_steam(options, zel);

    find_steam_executable(zel, window);
    find_config(zel);
    if (locked && !(take_lock(files::directory_of(files::resolve_links(zel.file_config))) &&
                    take_lock(files::directory_of(files::resolve_links(zel.file_disabled))))) {
        if (handed_over)
            return 0;
        zel.access = file_access::read_only;
    }

    zel.quits_steam_before_edit = steam.quit;
    if (edit_mode && steam.quit) {
        const bool was_running = zel.quit_steam().found;
        steam.start = steam.start || (steam.restart && was_running);
    }

    zel.read_shares_and_names();

    if (edit_mode) {
        const share_edits edits{options.enable_others, options.disable_others, options.enable,
                                options.disable,       options.high_priority,  options.low_priority};
        if (window) {
            apply_share_edits(zel, edits);
            window->show_share_editor(zel);
            // Steam quit from the window counts as -Q's quit for -R.
            if (!steam.quit && zel.quits_steam_before_edit)
                steam.start = steam.start || steam.restart;
        } else {
            zel.save_edit([&] { apply_share_edits(zel, edits); });
            zel.read_shares();
            zel.print_shares();
        }
    } else if (options.list) {
        zel.print_shares();
    } else {
        zel.locate_source(options.locate_source);
    }

    if (steam.start)
        zel.start_steam();
    return 0;
}

}  // namespace

int run(int argc, char** argv)
{
    command_line options;
    try {
        options = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const usage_error& error) {
        zel_warning_output() << usage_text() << "zel-select: error: " << error.what() << "\n";
        return 2;
    }
    if (options.help) {
        zel_output() << help_text();
        return 0;
    }
    if (options.version) {
        zel_output() << version_text();
        return 0;
    }

    bool edit_mode = options.enable_others || options.disable_others || !options.enable.empty() ||
                     !options.disable.empty() || !options.high_priority.empty() || !options.low_priority.empty();
    bool window_mode = options.gui;
    bool locate_mode = !options.locate_source.empty();
    if (locate_mode && (edit_mode || window_mode)) {
        zel_output() << "ERROR: special features are incompatible with other options\n";
        return 1;
    }
    if (!locate_mode && !edit_mode && !options.list)
        window_mode = true;

    std::unique_ptr<window_session> window;
    // Started from a menu, a window-mode run has no terminal: what ends it is shown in the window too.
    const auto show_in_window = [&window](const std::string& text) {
        if (window)
            window->show_failure(text);
    };
    // Standard output is flushed first, so that the error follows what the run printed.
    const auto report_failure = [&show_in_window](const char* message) {
        zel_output().flush();
        zel_warning_output() << "zel-select: error: " << message << "\n";
        show_in_window(message);
        return 1;
    };
    try {
        if (window_mode) {
            edit_mode = true;
            window = open_window_session(argc, argv);
        }
        // After the window opens, so that a folder that cannot be made is shown there too.
        enter_settings_directory();
        int status = run_mode(options, edit_mode, window.get());
        // A listing or report that could not be written is a failure, not a success.
        if (!zel_output().flush())
            throw zel_error("cannot write to standard output");
        return status;
    } catch (const setup_error& error) {
        zel_output() << error.what();
        zel_output().flush();
        show_in_window(error.what());
        return 1;
    } catch (const std::exception& error) {
        // The program's own failures (zel_error) say what went wrong; a fault of the program
        // itself, such as running out of memory, is reported all the same.
        return report_failure(error.what());
    }
}
