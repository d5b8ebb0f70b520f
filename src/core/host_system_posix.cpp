#include "core/host_system.h"

#include "files/files.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

const char* const flatpak_data = ".var/app/com.valvesoftware.Steam";
const char* const snap_data = "snap/steam";

/// Whether `path` is `directory` or lies below it, compared as absolute normal paths.
bool lies_in(const fs::path& path, const fs::path& directory)
{
    std::error_code error;
    const std::string whole = fs::absolute(path, error).lexically_normal().string();
    std::string base = fs::absolute(directory, error).lexically_normal().string();
    if (base.empty() || base.back() != '/')
        base += '/';
    return (whole + '/').compare(0, base.size(), base) == 0;
}

// Steam keeps its data in "steam" below the directory of steam.sh.
std::string data_below(const std::string& steampath)
{
    return files::utf8_path(files::native_path(steampath) / "steam");
}

}  // namespace

const steam_facts platform_steam = {
    "steam.sh", "steam", false, data_below, R"("steampath": "~/Games/Steam")", "~/.steam/steam or ~/.local/share/Steam",
};

bool local_time(std::time_t time, std::tm& local)
{
    return localtime_r(&time, &local) != nullptr;
}

std::string home_directory()
{
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return {};
}

std::string expand_home(const std::string& path)
{
    if (path.empty() || path[0] != '~' || (path.size() > 1 && path[1] != '/'))
        return path;
    const std::string home = home_directory();
    return home.empty() ? path : home + path.substr(1);
}

std::vector<std::string> usual_steam_directories()
{
    const std::string home = home_directory();
    if (home.empty())
        return {};
    const fs::path base(home);
    return {(base / ".steam/steam").string(), (base / ".steam/root").string(),
            (fs::path(usual_steam_parent_directory()) / "Steam").string(),
            (base / flatpak_data / ".local/share/Steam").string(),
            (base / snap_data / "common/.local/share/Steam").string()};
}

std::string usual_steam_parent_directory()
{
    // The XDG base directory rules ignore a relative XDG_DATA_HOME.
    const char* xdg_data = std::getenv("XDG_DATA_HOME");
    if (xdg_data && xdg_data[0] == '/')
        return xdg_data;
    const std::string home = home_directory();
    return home.empty() ? std::string() : (fs::path(home) / ".local/share").string();
}

std::vector<std::string> sandbox_steam_command(const std::string& steam_directory)
{
    const std::string home = home_directory();
    if (home.empty())
        return {};
    if (lies_in(steam_directory, fs::path(home) / flatpak_data))
        return {"flatpak", "run", "com.valvesoftware.Steam"};
    if (lies_in(steam_directory, fs::path(home) / snap_data))
        return {"snap", "run", "steam"};
    return {};
}

void enter_settings_directory()
{
    // The launcher (packaging/zel-select.in) has chosen the directory; the program built in the
    // source tree keeps its files where it is started.
}

void use_console_text()
{
    // A terminal takes UTF-8 bytes as they are.
}
