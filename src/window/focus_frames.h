// A visible focus frame on every part of the window that can take the focus.
#pragma once

/// Wraps the application's style, once, in one that draws a frame in the highlight colour
/// around whatever has the focus: buttons, spin boxes and the table's frameless editors.
/// Needs the QApplication to exist.
void use_focus_frames();
