#include "window/window_icon.h"

#include <QDir>

QIcon packaged_icon()
{
    // The resources live in a static library: nothing would pull them into the program otherwise.
    Q_INIT_RESOURCE(icons);
    QIcon icon;
    // Without a size given, QIcon reads each picture's own and skips a missing one.
    for (const auto& size : QDir(":/icons").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        icon.addFile(":/icons/" + size + "/zel-select.png");
    return icon;
}
