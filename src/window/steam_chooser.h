// Asking the person for the Steam directory when the window run cannot find Steam.
#pragma once

#include <functional>
#include <memory>
#include <string>

class QFileDialog;
class zel_virura;

/// The questions of the directory choice; the Qt dialogs by default, stubs in tests.
struct steam_chooser {
    /// Shows `text`, which says that Steam was not found and which folder to choose; false when
    /// the person would rather not choose one.
    std::function<bool(const std::string& text)> explain;
    /// The directory the person chose, starting at `start`; empty when they cancelled.
    std::function<std::string(const std::string& start)> ask_for_directory;
    /// Shows `text` and returns when the person has read it.
    std::function<void(const std::string& text)> show_message;
};

/// The chooser that shows message boxes in the window's words and make_steam_directory_dialog().
steam_chooser qt_steam_chooser();

/// Where the chooser starts: the first usual place of a Steam installation that is a
/// directory, else the folder in which Steam's folder usually lies, else the home directory.
std::string steam_chooser_start();

/// The folder dialog, titled "Choose Steam's folder", its name field labelled "Folder:",
/// starting at `start`: the platform's own where it has one (Windows' folder picker, a
/// desktop's), else Qt's, which shows only folders, hidden ones too, and no file types.
std::unique_ptr<QFileDialog> make_steam_directory_dialog(const std::string& start);

/// Says that Steam was not found, then asks until the person chooses a directory that holds
/// the Steam executable, then stores it as `steampath` and writes and rereads the settings; a
/// directory without it is explained and never stored. Throws setup_error saying that nothing
/// was changed when the person cancels, file_error or data_error from save_steam_directories.
void choose_steam_directory(zel_virura& zel, const steam_chooser& chooser = qt_steam_chooser());
