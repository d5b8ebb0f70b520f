// The application's icon for the window.
#pragma once

#include <QIcon>

/// The icon that the package installs, in every size it is rendered in, read from the
/// program's resources. Needs the QApplication to exist.
QIcon packaged_icon();
