// The Qt side of a window-mode run: the application object and what the run shows in it.
#include "window_layer/window_layer.h"

#include "core/output.h"
#include "window/message_box.h"
#include "window/steam_chooser.h"
#include "window/window.h"
#include "window/window_handoff.h"

#include <QApplication>
#include <QMainWindow>

#include <chrono>
#include <cstdlib>

#ifdef ZEL_QT_STATIC_PLUGINS
#include <QtPlugin>
Q_IMPORT_PLUGIN(QWindowsIntegrationPlugin)
Q_IMPORT_PLUGIN(QWindowsVistaStylePlugin)
#endif

namespace {

bool creating_application = false;
// What Qt said while the application was created, for telling why it could not be.
std::string creation_messages;

void application_message(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // Qt aborts when no display can be opened, advising to reinstall; end with one clear line instead.
    if (type == QtFatalMsg) {
        if (creation_messages.find("could not connect to display") != std::string::npos)
            zel_warning_output() << "zel-select: error: there is no display to show the window on; -l and the "
                                    "edits (-e, -d, -E, -D, -H, -L) work without one\n";
        else
            zel_warning_output() << "zel-select: error: cannot open the window: "
                                 << message.section('\n', 0, 0).trimmed().toStdString() << "\n";
        zel_warning_output().flush();
        std::_Exit(1);
    }
    if (creating_application)
        creation_messages += message.toStdString() + "\n";
    else
        zel_warning_output() << message.toStdString() << "\n";
}

/// Whether `widget` is a window that shows on the screen: not a dialog whose place a
/// platform's own dialog takes.
bool is_shown(const QWidget* widget)
{
    return widget && widget->isWindow() && widget->isVisible() && !widget->testAttribute(Qt::WA_DontShowOnScreen);
}

/// Brings what this run shows to the front: the share editor, and above it the dialog or
/// message that waits for an answer, which takes the focus.
void come_forward()
{
    QWidget* front = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (is_shown(widget) && qobject_cast<QMainWindow*>(widget)) {
            widget->raise();
            front = widget;
        }
    if (QWidget* modal = QApplication::activeModalWidget(); is_shown(modal))
        front = modal;
    bring_to_front(front);
}

class qt_window_session : public window_session {
public:
    qt_window_session(int& argc, char** argv)
    {
        auto previous = qInstallMessageHandler(application_message);
        creating_application = true;
        // Widgets and text in step with the screen's scale (Windows at 150 %, say), and icons
        // drawn from their larger sizes there.
        QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
        QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
#if QT_VERSION >= QT_VERSION_CHECK(5, 14, 0)
        // At the screen's own scale: rounded, 150 % would draw everything twice as large.
        QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
#endif
        application_ = std::make_unique<QApplication>(argc, argv);
        creating_application = false;
        qInstallMessageHandler(previous);
    }

    void choose_steam_directory(zel_virura& zel) override
    {
        ::choose_steam_directory(zel);
    }
    void show_share_editor(zel_virura& zel) override
    {
        show_gui(zel);
    }
    void show_failure(const std::string& text) override
    {
        make_message_box(QMessageBox::Critical, text)->exec();
    }
    std::unique_ptr<answering> answer_later_runs(const std::string& directory) override
    {
        return listen_for_later_runs(directory, come_forward);
    }
    bool bring_holder_to_front(const std::string& directory) override
    {
        // The window run answers from its event loop, which may be busy reading for a moment.
        return ask_to_come_forward(directory, std::chrono::seconds(5));
    }

private:
    std::unique_ptr<QApplication> application_;
};

}  // namespace

bool has_window()
{
    return true;
}

std::unique_ptr<window_session> open_window_session(int& argc, char** argv)
{
    return std::make_unique<qt_window_session>(argc, argv);
}
