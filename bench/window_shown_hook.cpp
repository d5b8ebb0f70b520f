// Loaded into a zel-select that opens its window (LD_PRELOAD), for window_start_bench: once the
// share editor has painted its first frame, writes the time (CLOCK_MONOTONIC, nanoseconds) to
// the file descriptor that ZEL_BENCH_SHOWN_FD names and closes the window, so the run ends as
// after Cancel on an unchanged table. It only watches: any zel-select build, older ones too.
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include <unistd.h>

namespace {

class shown_watch : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (done_ || event->type() != QEvent::Paint)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget->window()->objectName() != "MainWindow")
            return false;
        done_ = true;
        // After this frame is painted and flushed, the window shows.
        QTimer::singleShot(0, [] {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            if (const char* fd = std::getenv("ZEL_BENCH_SHOWN_FD")) {
                const std::string text =
                    std::to_string(static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec) + "\n";
                const auto written = ::write(std::atoi(fd), text.data(), text.size());
                static_cast<void>(written);
            }
            QApplication::closeAllWindows();
        });
        return false;
    }

private:
    bool done_ = false;
};

void watch_for_the_window()
{
    QCoreApplication::instance()->installEventFilter(new shown_watch);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(watch_for_the_window)
