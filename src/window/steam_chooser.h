// Asking the person for the Steam directory when the window run cannot find Steam.
#pragma once

#include <functional>
#include <memory>
#include <string>

class QFileDialog;
class zel_virura;

/// The two questions of the directory choice; the Qt dialogs by default, stubs in tests.
struct steam_chooser {
    /// The directory the person chose, starting at `start`; empty when they cancelled.
    std::function<std::string(const std::string& start)> ask_for_directory;
    /// Shows `text` and returns when the person has read it.
    std::function<void(const std::string& text)> show_message;
};

/// The chooser that shows make_steam_directory_dialog() and a warning message box.
steam_chooser qt_steam_chooser();

/// The first usual place of a Steam installation that is a directory, else the home directory.
std::string steam_chooser_start();

/// The directory dialog, titled "Please select Steam directory", starting at `start`,
/// with hidden folders shown.
std::unique_ptr<QFileDialog> make_steam_directory_dialog(const std::string& start);

/// Asks until the person chooses a directory that holds the Steam executable, then stores it
/// as `steampath` and writes and rereads the settings; a directory without it is explained and
/// never stored. Throws setup_error saying that nothing was changed when the person cancels,
/// file_error or data_error from save_steam_directories.
void choose_steam_directory(zel_virura& zel, const steam_chooser& chooser = qt_steam_chooser());
