// The two ways a run writes what it changed: the Steam directories it found or was given, and
// an edit of the shares, from the command line and the window alike.
#include "zel-virura/zel-virura.h"

void zel_virura::save_steam_directories()
{
    if (access == file_access::read_only) {
        update_steam_paths();
        return;
    }
    write_settings();
    read_settings();
}

void zel_virura::save_edit(const std::function<void()>& change)
{
    const auto settings_before = settings;
    std::vector<bool> enabled_before;
    for (const auto& entry : share)
        enabled_before.push_back(entry.enabled);

    try {
        change();
        write_settings();
        warn_if_steam_runs();
        write_shares();
    } catch (...) {
        // Memory as the edit found it, so that the window's Reset and a second OK stay right.
        settings = settings_before;
        std::size_t place = 0;
        for (auto& entry : share)
            entry.enabled = enabled_before[place++];
        throw;
    }
}
