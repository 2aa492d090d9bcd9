#pragma once
// Change events from the other brokers on a shared PostgreSQL database: a connection of its own
// LISTENs on "velkor_changes" and the io_context watches its socket, so events arrive on the
// service thread without a thread or a poll. Events of this broker's own instance are dropped.
//
// Lifecycle: start() connects and listens (blocking, at start-up); events then reach `onChange`
// in the order they committed, each (kind, id) once per batch read from the socket. When the
// connection breaks, PeerEvents reconnects every second, on a thread of its own (each attempt
// bounded by the connect timeout), and calls `onResync` once it listens again: events sent
// meanwhile are lost, so the broker rereads what it holds. stop() (or the destructor) ends it;
// it never outlives the io_context.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "asio.h"
#include "core/error.h"
#include "pg_db.h"

namespace velkor::broker {

class PeerEvents {
public:
    enum class Kind { Client, Session, Signal };
    struct Handlers {
        std::function<void(Kind, const std::string& id)> onChange;
        std::function<void()> onResync;
    };

    PeerEvents(asio::any_io_executor ex, std::string conninfo, std::string instanceId, Handlers handlers,
               int connectTimeoutSeconds = 5);
    ~PeerEvents();
    PeerEvents(const PeerEvents&) = delete;
    PeerEvents& operator=(const PeerEvents&) = delete;

    Status start();
    void stop();

    // Parses a notification's payload; false for anything else.
    static bool parse(std::string_view payload, Kind& kind, std::string& instance, std::string& id);

private:
    struct Shared;
    // Connects and listens (blocking: at start-up, or on the connecting thread).
    static Result<PgConnection> connectAndListen(const std::string& conninfo, int connectTimeoutSeconds);
    // Watches the connection's socket on the service thread.
    Status watch(PgConnection conn);
    awaitable<void> run(std::shared_ptr<Shared> shared);
    // Reads what the socket holds; false when the connection broke.
    bool drain();

    asio::any_io_executor ex_;
    std::string conninfo_;
    std::string instanceId_;
    Handlers handlers_;
    std::optional<PgConnection> conn_;
    std::unique_ptr<asio::posix::stream_descriptor> socket_;
    int connectTimeoutSeconds_;
    asio::steady_timer retry_;
    std::shared_ptr<Shared> shared_;
    asio::thread_pool connector_{1};  // reconnects; joined first when PeerEvents goes
};

}  // namespace velkor::broker
