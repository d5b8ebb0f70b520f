// Quitting Steam on a thread of its own, so that the window answers while Steam takes its time.
#pragma once

#include "core/controller.h"

#include <QObject>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

/// One quit of Steam at a time, on a thread of its own that does only the process work. Each
/// step, and then the end, comes back as a signal on the thread that owns this object.
class steam_quit_thread : public QObject {
    Q_OBJECT

public:
    explicit steam_quit_thread(QObject* parent = nullptr);
    /// Waits for a quit that still runs, handing nothing on: Steam is never left half quit.
    ~steam_quit_thread() override;
    steam_quit_thread(const steam_quit_thread&) = delete;
    steam_quit_thread& operator=(const steam_quit_thread&) = delete;

    /// Starts quitting the Steam of `clients` as quit_steam_clients does; nothing happens while
    /// a quit runs.
    void start(const steam_clients& clients, const steam_waits& waits);
    /// From start() until finished() has been emitted.
    bool running() const { return thread_.joinable(); }
    /// Blocks until the quit has ended, handing on each step as it comes and then the end: for
    /// a window that closed while Steam quits, when no event loop hands them on any more.
    void wait();
    /// What the quit that finished did; throws what it threw.
    steam_quit result() const;

signals:
    void stepped(const steam_quit_step& step);
    void finished();

private:
    /// On the owner's thread: emits what the quit's thread has left, in order.
    void handOn();
    /// On the quit's thread: keeps `step` for the owner's thread and wakes it.
    void post(const steam_quit_step& step);

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_: the steps not yet handed on, and whether the quit's thread is done.
    std::deque<steam_quit_step> steps_;
    bool done_ = false;
    // Written by the quit's thread before done_ is set, read on the owner's thread after.
    steam_quit result_;
    std::exception_ptr failure_;
};
