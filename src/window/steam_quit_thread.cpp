#include "window/steam_quit_thread.h"

#include <QMetaObject>

#include <utility>

steam_quit_thread::steam_quit_thread(QObject* parent) : QObject(parent) {}

steam_quit_thread::~steam_quit_thread()
{
    if (thread_.joinable())
        thread_.join();
}

void steam_quit_thread::start(const steam_clients& clients, const steam_waits& waits)
{
    if (running())
        return;
    result_ = {};
    failure_ = nullptr;
    thread_ = std::thread([this, clients, waits] {
        try {
            result_ = quit_steam_clients(clients, waits, [this](const steam_quit_step& step) { post(step); });
        } catch (...) {
            failure_ = std::current_exception();
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        // This object outlives the thread (its destructor joins it), so the call finds it.
        QMetaObject::invokeMethod(
            this, [this] { handOn(); }, Qt::QueuedConnection);
    });
}

void steam_quit_thread::post(const steam_quit_step& step)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        steps_.push_back(step);
    }
    changed_.notify_all();
    QMetaObject::invokeMethod(
        this, [this] { handOn(); }, Qt::QueuedConnection);
}

void steam_quit_thread::handOn()
{
    // One call may find the work of several posts, or none left.
    for (;;) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!steps_.empty()) {
            const auto step = std::move(steps_.front());
            steps_.pop_front();
            lock.unlock();
            emit stepped(step);
            continue;
        }
        if (!done_ || !thread_.joinable())
            return;
        done_ = false;
        lock.unlock();
        thread_.join();
        emit finished();
        return;
    }
}

void steam_quit_thread::wait()
{
    while (running()) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return !steps_.empty() || done_; });
        }
        handOn();
    }
}

steam_quit steam_quit_thread::result() const
{
    if (failure_)
        std::rethrow_exception(failure_);
    return result_;
}
