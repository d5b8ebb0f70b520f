// The two ways a run writes what it changed: the Steam directories it found or was given, and
// an edit of the shares, from the command line and the window alike.
#include "core/controller.h"
#include "core/share_files.h"

#include <optional>
#include <string>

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
    // The settings are written first. A failed save puts their file back too, so that it saves
    // nothing: the window's Cancel after it must not leave half of the edit behind.
    // Nothing to put back when there is no file yet (or someone removed it): then none is left.
    std::optional<std::string> settings_text_before;
    if (files::status_of(settings_file).exists)
        settings_text_before = files::read_file(settings_file);
    bool settings_written = false;
    auto undo = [&](const std::string& failure) {
        // Memory as the edit found it, so that the window's Reset and a second OK stay right.
        settings = settings_before;
        std::size_t place = 0;
        for (auto& entry : share)
            entry.enabled = enabled_before[place++];
        // Cut off between its two renames, the edit is finished by the next read_shares, and
        // the settings file keeps the order it goes with.
        if (!settings_written || edit_waits_to_be_finished(file_config))
            return;
        try {
            if (settings_text_before)
                files::replace_file(settings_file, *settings_text_before, ".tmp");
            else
                files::remove_file(settings_file);
        } catch (const file_error& error) {
            throw data_error(
                failure + "; " + settings_file +
                " could not be put back as it was, so it holds the new priority order and names: " + error.what());
        }
    };

    try {
        change();
        write_settings();
        settings_written = true;
        warn_if_steam_runs();
        write_shares();
    } catch (const std::exception& failure) {
        undo(failure.what());
        throw;
    } catch (...) {
        undo("the save failed");
        throw;
    }
}
