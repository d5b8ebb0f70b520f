// The Qt side of a window-mode run: the application object and what the run shows in it.
#include "zel-virura/window_layer.h"

#include "zel-virura/steam_chooser.h"
#include "zel-virura/window.h"

#include <QApplication>

#include <cstdlib>
#include <iostream>

namespace {

bool creating_application = false;

void application_message(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // Qt aborts when no display can be opened; end with one clear line instead.
    if (type == QtFatalMsg) {
        std::cerr << "zel-select: error: cannot open the window: "
                  << message.section('\n', 0, 0).trimmed().toStdString() << "\n";
        std::cerr.flush();
        std::_Exit(1);
    }
    if (!creating_application)
        std::cerr << message.toStdString() << "\n";
}

class qt_window_session : public window_session {
public:
    qt_window_session(int& argc, char** argv)
    {
        auto previous = qInstallMessageHandler(application_message);
        creating_application = true;
        application_ = std::make_unique<QApplication>(argc, argv);
        creating_application = false;
        qInstallMessageHandler(previous);
    }

    void choose_steam_directory(zel_virura& zel) override { ::choose_steam_directory(zel); }
    void show_share_editor(zel_virura& zel) override { show_gui(zel); }

private:
    std::unique_ptr<QApplication> application_;
};

}  // namespace

std::unique_ptr<window_session> open_window_session(int& argc, char** argv)
{
    return std::make_unique<qt_window_session>(argc, argv);
}
