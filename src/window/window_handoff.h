// One window per set of files: a window run that holds the files' lock listens on an endpoint of
// its own, and a later window run (started again from the menu, say) that finds them locked
// asks it to bring its window to the front, then ends at once. The endpoint is named after the
// user and the locked directory, and only the same user can reach it. One implementation per
// platform: window_handoff_posix.cpp (a local socket in a private directory, the peer checked),
// window_handoff_windows.cpp (a named pipe that only the user may open).
#pragma once

#include "window_layer/window_layer.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class QWidget;

/// Listens on the endpoint of `directory`, which this run has locked, and calls `come_forward`
/// on the event loop for each later run that asks; the listening ends with the result. nullptr
/// when the endpoint cannot be made, or this run listens on it already.
std::unique_ptr<window_session::answering> listen_for_later_runs(const std::string& directory,
                                                                 std::function<void()> come_forward);

/// Asks the run that listens on the endpoint of `directory` to come forward and waits up to
/// `patience` for its answer; false when none listens (a run that ended leaves none) or none
/// answers.
bool ask_to_come_forward(const std::string& directory, std::chrono::milliseconds patience);

/// Brings `window`, a shown top-level widget, to the front and gives it the focus, as far as
/// the platform lets a process do that; nullptr for a window that is no widget, such as the
/// system's folder picker. On X11 the window manager has the last word.
void bring_to_front(QWidget* window);
