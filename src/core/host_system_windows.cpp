#include "core/host_system.h"

#include "core/controller.h"
#include "core/times.h"
#include "errors.h"
#include "files/windows_text.h"
#include "utf8/line_buffer.h"

#include "files/windows_api.h"

#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string_view>

namespace fs = std::filesystem;

namespace {

using files::windows::narrow;

std::wstring environment(const wchar_t* name)
{
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0)
        return {};
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), size));
    return value;
}

/// A text value from the registry; empty when the key or the value is missing.
std::wstring registry_text(HKEY root, const wchar_t* key, const wchar_t* name)
{
    DWORD size = 0;
    if (RegGetValueW(root, key, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS || size == 0)
        return {};
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(root, key, name, RRF_RT_REG_SZ, nullptr, value.data(), &size) != ERROR_SUCCESS)
        return {};
    value.resize(wcsnlen(value.c_str(), value.size()));
    return value;
}

/// The folder that holds this program's .exe.
fs::path program_folder()
{
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (size == 0)
            throw file_error("", "cannot tell the folder of zel-select's program file",
                             std::error_code(static_cast<int>(GetLastError()), std::system_category()));
        if (size < name.size()) {
            name.resize(size);
            return fs::path(name).parent_path();
        }
        name.resize(name.size() * 2);
    }
}

/// The user's roaming application data folder: %APPDATA%, or where Windows keeps it when the
/// variable is not set.
fs::path application_data()
{
    if (const std::wstring named = environment(L"APPDATA"); !named.empty())
        return named;
    PWSTR known = nullptr;
    fs::path folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &known)))
        folder = known;
    CoTaskMemFree(known);
    if (folder.empty())
        throw file_error("", "cannot tell the application data folder (%APPDATA%) for zel-select's files");
    return folder;
}

// Steam keeps its data beside Steam.exe.
std::string data_beside(const std::string& steampath)
{
    return steampath;
}

/// Writes well-formed UTF-8 to the console window `console` as UTF-16; false when the console
/// refuses it.
bool write_console(HANDLE console, std::string_view text)
{
    // Line ends as the C library writes them to a console.
    std::wstring lines;
    for (const wchar_t character : files::windows::widen(std::string(text))) {
        if (character == L'\n')
            lines += L'\r';
        lines += character;
    }
    // Older consoles take only so much at once, and any console may take less than it is given.
    constexpr std::size_t most_at_once = 8192;
    std::wstring_view left = lines;
    while (!left.empty()) {
        std::size_t count = std::min(left.size(), most_at_once);
        if (count < left.size() && IS_HIGH_SURROGATE(left[count - 1]))
            --count;
        DWORD written = 0;
        if (!WriteConsoleW(console, left.data(), static_cast<DWORD>(count), &written, nullptr) || written == 0)
            return false;
        left.remove_prefix(written);
    }
    return true;
}

/// A line buffer that writes to the console window of standard handle `which`; null when that
/// handle is not a console (redirected to a file or a pipe, or missing).
utf8::line_buffer* console_buffer(DWORD which)
{
    const HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
        return nullptr;
    // Never destroyed: the C++ library flushes std::cout and std::cerr once more after the
    // program's static objects are gone.
    return new utf8::line_buffer([handle](std::string_view text) { return write_console(handle, text); });
}

utf8::line_buffer* output_console = nullptr;
utf8::line_buffer* error_console = nullptr;

/// At the end of the process: what still waits, a character cut off included, is shown.
void finish_console_text()
{
    std::cout.flush();
    std::cerr.flush();
    for (utf8::line_buffer* buffer : {output_console, error_console})
        if (buffer != nullptr)
            buffer->finish();
}

}  // namespace

const steam_facts platform_steam = {
    "Steam.exe",
    "Steam.exe",
    // File names ignore letter case, and Steam's installer names the program steam.exe.
    true,
    data_beside,
    // JSON takes a backslash only doubled.
    R"("steampath": "C:/Games/Steam" or "steampath": "C:\\Games\\Steam")",
    "C:\\Program Files (x86)\\Steam",
};

bool local_time(std::time_t time, std::tm& local)
{
    if (localtime_s(&local, &time) == 0)
        return true;
    // Windows' local time knows the years 1970 to 3000 only; other times are shown in the
    // zone's standard time, as far as the calendar goes.
    _tzset();
    const long bias = _timezone;  // seconds west of UTC
    return calendar_fields(static_cast<long long>(time) - bias, local);
}

std::string home_directory()
{
    return narrow(environment(L"USERPROFILE"));
}

std::string expand_home(const std::string& path)
{
    if (path.empty() || path[0] != '~' || (path.size() > 1 && path[1] != '/' && path[1] != '\\'))
        return path;
    const std::string home = home_directory();
    return home.empty() ? path : home + path.substr(1);
}

std::vector<std::string> usual_steam_directories()
{
    std::vector<std::string> directories;
    for (const auto& found :
         {registry_text(HKEY_CURRENT_USER, L"Software\\Valve\\Steam", L"SteamPath"),
          registry_text(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Valve\\Steam", L"InstallPath")})
        if (!found.empty())
            directories.push_back(fs::path(found).make_preferred().u8string());
    if (const std::string programs = usual_steam_parent_directory(); !programs.empty())
        directories.push_back((fs::u8path(programs) / L"Steam").u8string());
    return directories;
}

std::string usual_steam_parent_directory()
{
    return fs::path(environment(L"ProgramFiles(x86)")).u8string();
}

std::vector<std::string> sandbox_steam_command(const std::string&)
{
    return {};
}

void enter_settings_directory()
{
    // A settings file beside the program makes a portable setup, kept where it is; otherwise one
    // folder per user, so that a run from another folder or a newly unpacked version finds the
    // same files.
    fs::path folder = program_folder();
    std::error_code error;
    if (!fs::is_regular_file(folder / zel_virura::settings_file, error)) {
        folder = application_data() / L"zel-select";
        fs::create_directories(folder, error);
        if (error)
            throw file_error(folder.u8string(), "cannot create the folder for zel-select's files " + folder.u8string(),
                             error);
    }
    fs::current_path(folder, error);
    if (error)
        throw file_error(folder.u8string(), "cannot open the folder of zel-select's files " + folder.u8string(), error);
}

void use_console_text()
{
    // A console reads bytes in its code page, which the user may have set to anything; even in
    // code page 65001 the C library may hand it a character's bytes one at a time, each of
    // which it then shows as a character of its own.
    output_console = console_buffer(STD_OUTPUT_HANDLE);
    error_console = console_buffer(STD_ERROR_HANDLE);
    if (output_console != nullptr)
        std::cout.rdbuf(output_console);
    if (error_console != nullptr)
        std::cerr.rdbuf(error_console);
    if (output_console != nullptr || error_console != nullptr)
        std::atexit(finish_console_text);
}
