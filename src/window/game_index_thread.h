// Reading Steam's caches for the game search on a thread of its own, so that the window opens
// and answers while they are read.
#pragma once

#include "core/controller.h"
#include "core/game_index.h"

#include <QObject>

#include <exception>
#include <optional>
#include <string>
#include <thread>

/// One read of the caches at a time, on a thread that touches nothing but what it was handed;
/// the end comes back as a signal on the thread that owns this object.
class game_index_thread : public QObject {
    Q_OBJECT

public:
    explicit game_index_thread(QObject* parent = nullptr);
    /// Waits for a read under way, whose result is dropped: it only reads files.
    ~game_index_thread() override;
    game_index_thread(const game_index_thread&) = delete;
    game_index_thread& operator=(const game_index_thread&) = delete;

    /// Reads the caches of the Steam data folder `steam_data` for the lenders of `shares`, as
    /// game_index::read does. While a read runs, this one waits for it and then starts, and
    /// only its result is handed on.
    void start(share_map shares, std::string steam_data);
    /// From start() until finished() has been emitted.
    bool running() const { return thread_.joinable(); }
    /// The index that the read which finished made; throws what it threw. Once only.
    game_index take();
    /// What the readers printed during that read.
    const std::string& diagnostics() const { return diagnostics_; }

signals:
    void finished();

private:
    /// On the owner's thread, once the read's thread is done.
    void handOn();

    std::thread thread_;
    // Written by the read's thread before it posts handOn(), read on the owner's thread after
    // joining it.
    std::optional<game_index> index_;
    std::exception_ptr failure_;
    std::string diagnostics_;
    // A read asked for while another ran: it starts once that one is done.
    std::optional<std::pair<share_map, std::string>> next_;
};
