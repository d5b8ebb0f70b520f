#include "window/game_index_thread.h"

#include <QMetaObject>

#include <sstream>
#include <stdexcept>
#include <utility>

game_index_thread::game_index_thread(QObject* parent) : QObject(parent) {}

game_index_thread::~game_index_thread()
{
    if (thread_.joinable())
        thread_.join();
}

void game_index_thread::start(share_map shares, std::string steam_data)
{
    if (running()) {
        next_.emplace(std::move(shares), std::move(steam_data));
        return;
    }
    index_.reset();
    failure_ = nullptr;
    diagnostics_.clear();
    thread_ = std::thread([this, shares = std::move(shares), steam_data = std::move(steam_data)] {
        std::ostringstream printed;
        try {
            index_.emplace(game_index::read(shares, steam_data, printed));
        } catch (...) {
            failure_ = std::current_exception();
        }
        diagnostics_ = printed.str();
        // This object outlives the thread (its destructor joins it), so the call finds it.
        QMetaObject::invokeMethod(
            this, [this] { handOn(); }, Qt::QueuedConnection);
    });
}

void game_index_thread::handOn()
{
    if (!thread_.joinable())
        return;
    thread_.join();
    if (next_) {
        auto [shares, steam_data] = std::move(*next_);
        next_.reset();
        start(std::move(shares), std::move(steam_data));
        return;
    }
    emit finished();
}

game_index game_index_thread::take()
{
    if (failure_)
        std::rethrow_exception(failure_);
    if (!index_)
        throw std::logic_error("no game index was read");
    game_index taken = std::move(*index_);
    index_.reset();
    return taken;
}
