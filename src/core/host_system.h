// What differs between the platforms for the core: Steam's names and places, how a sandboxed
// Steam is run, the home directory that a leading "~" in the settings stands for, local time,
// where the program's own files are, and how text reaches a console window. One implementation per platform:
// host_system_posix.cpp and host_system_windows.cpp.
#pragma once

#include <ctime>
#include <string>
#include <vector>

/// What Steam is called and where it keeps its files on one platform.
struct steam_facts {
    /// The program in the Steam directory (`steampath`) that starts Steam.
    const char* executable;
    /// The running client's executable name, as process::other_process tells it.
    const char* process_name;
    /// Whether process names match whatever their letter case.
    bool process_names_ignore_case;
    /// The `steampath2` (data directory) that goes with `steampath` when the settings hold none.
    std::string (*default_data_directory)(const std::string& steampath);
    /// A `steampath` entry of the settings file as a person would write it here, for messages.
    const char* steampath_example;
    /// Where Steam usually is, as the Steam directory chooser tells the user.
    const char* usual_directory_hint;
};

/// This platform's Steam.
extern const steam_facts platform_steam;

/// The local time of `time` in `local`; false when the system cannot tell it.
bool local_time(std::time_t time, std::tm& local);

/// The user's home directory; empty when the system does not say.
std::string home_directory();

/// `path` with a leading "~" (alone or before a separator) replaced by the home directory.
std::string expand_home(const std::string& path);

/// The directories that usually hold Steam, most likely first.
std::vector<std::string> usual_steam_directories();

/// The folder in which Steam's own folder usually lies: %ProgramFiles(x86)% on Windows,
/// ~/.local/share (or $XDG_DATA_HOME) elsewhere; "" when the system does not say.
std::string usual_steam_parent_directory();

/// The command that starts the Steam of `steam_directory` when a sandbox (Flatpak, Snap)
/// must run it, program name first; empty for a Steam whose own executable may be started.
std::vector<std::string> sandbox_steam_command(const std::string& steam_directory);

/// Makes the folder of the program's own files (zel-settings.json, zel-disabled.vdf) the working
/// directory, whichever way the program was started. On Windows that is the folder of the .exe
/// when it holds a zel-settings.json (a portable setup), else %APPDATA%\zel-select, created when
/// missing. Elsewhere the working directory already is that folder: the installed launcher
/// chooses it. Throws file_error when the folder cannot be made or entered.
void enter_settings_directory();

/// Makes standard output and standard error show what the program prints (UTF-8) as the
/// console's own text where they are a console window: on Windows, UTF-16 written through the
/// console API, whatever the console's code page; redirected, they stay UTF-8 bytes. Elsewhere
/// a terminal reads the UTF-8 as it is. Called once, before anything is printed.
void use_console_text();
