// What a run asks of the window toolkit. A build without Qt has none: its window mode ends at
// once with a message that names the options that work without a window.
#pragma once

#include <memory>
#include <string>

class zel_virura;

/// The window toolkit of one window-mode run, from before the settings are read to the end.
class window_session {
public:
    virtual ~window_session() = default;
    /// Asks for the Steam directory until the Steam executable is found; throws setup_error
    /// saying that nothing was changed when the person cancels.
    virtual void choose_steam_directory(zel_virura& zel) = 0;
    /// Shows the share editor and returns when it is closed.
    virtual void show_share_editor(zel_virura& zel) = 0;
    /// Shows a failure that ends the run and returns when the person has read it: a window
    /// started from a menu has no terminal to print it on.
    virtual void show_failure(const std::string& text) = 0;

    /// While it lives, this run answers the later window runs that find its files locked.
    class answering {
    public:
        virtual ~answering() = default;
    };
    /// From now until the result goes, a later window run that finds `directory` locked may ask
    /// this run to bring its window to the front. nullptr when that cannot be offered here: the
    /// later run then waits and tells that the files are held, as for a command-line run.
    virtual std::unique_ptr<answering> answer_later_runs(const std::string& directory) = 0;
    /// Asks the window run that holds `directory` to bring its window to the front; true when
    /// it did, false when no window run answers (a command-line run holds the files).
    virtual bool bring_holder_to_front(const std::string& directory) = 0;
};

/// Whether this build has a window, in which the Steam directory can be chosen.
bool has_window();

/// Starts the toolkit with the process's arguments (it may take some of them). Ends the process
/// with one line when no display can be opened; throws data_error in a build without a window.
std::unique_ptr<window_session> open_window_session(int& argc, char** argv);
