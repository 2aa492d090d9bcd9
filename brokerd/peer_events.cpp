#include "peer_events.h"

#include <unistd.h>

#include <unordered_set>
#include <utility>
#include <vector>

#include "broker_state.h"
#include "offload.h"

namespace velkor::broker {

using namespace std::chrono_literals;

// What the coroutine may still look at after the object is gone.
struct PeerEvents::Shared {
    bool stopped = false;
};

PeerEvents::PeerEvents(asio::any_io_executor ex, std::string conninfo, std::string instanceId, Handlers handlers,
                       int connectTimeoutSeconds)
    : ex_(std::move(ex)),
      conninfo_(std::move(conninfo)),
      instanceId_(std::move(instanceId)),
      handlers_(std::move(handlers)),
      connectTimeoutSeconds_(connectTimeoutSeconds),
      retry_(ex_),
      shared_(std::make_shared<Shared>()) {}

PeerEvents::~PeerEvents() { stop(); }

bool PeerEvents::parse(std::string_view payload, Kind& kind, std::string& instance, std::string& id) {
    const auto first = payload.find(' ');
    if (first == std::string_view::npos) return false;
    const auto second = payload.find(' ', first + 1);
    if (second == std::string_view::npos || second == first + 1 || second + 1 >= payload.size()) return false;
    const std::string_view name = payload.substr(0, first);
    if (name == "client") kind = Kind::Client;
    else if (name == "session") kind = Kind::Session;
    else if (name == "signal") kind = Kind::Signal;
    else return false;
    instance = std::string(payload.substr(first + 1, second - first - 1));
    id = std::string(payload.substr(second + 1));
    return id.find(' ') == std::string::npos;
}

Result<PgConnection> PeerEvents::connectAndListen(const std::string& conninfo, int connectTimeoutSeconds) {
    auto conn = PgConnection::connect(conninfo, connectTimeoutSeconds);
    if (!conn) return wrap("listen for changes", conn.error());
    if (auto st = conn->exec("LISTEN velkor_changes"); !st) return wrap("listen for changes", st.error());
    if (PQsetnonblocking(conn->get(), 1) != 0) return Error("listen for changes: cannot make the connection non-blocking");
    return conn;
}

Status PeerEvents::watch(PgConnection conn) {
    socket_.reset();
    conn_.reset();
    const int fd = PQsocket(conn.get());
    // The watcher gets a descriptor of its own, so libpq and asio each close theirs.
    const int own = fd < 0 ? -1 : ::dup(fd);
    if (own < 0) return Error("listen for changes: no socket to watch");
    conn_.emplace(std::move(conn));
    socket_ = std::make_unique<asio::posix::stream_descriptor>(ex_, own);
    return {};
}

Status PeerEvents::start() {
    auto conn = connectAndListen(conninfo_, connectTimeoutSeconds_);
    if (!conn) return conn.error();
    if (auto st = watch(std::move(conn.value())); !st) return st;
    asio::co_spawn(ex_, run(shared_), asio::detached);
    return {};
}

void PeerEvents::stop() {
    if (shared_->stopped) return;
    shared_->stopped = true;
    retry_.cancel();
    socket_.reset();  // a pending wait ends with operation_aborted
    conn_.reset();
}

bool PeerEvents::drain() {
    PGconn* c = conn_->get();
    if (PQconsumeInput(c) == 0) return false;
    std::vector<std::pair<Kind, std::string>> batch;
    std::unordered_set<std::string> seen;
    while (PGnotify* raw = PQnotifies(c)) {
        std::unique_ptr<PGnotify, decltype(&PQfreemem)> n(raw, &PQfreemem);
        Kind kind{};
        std::string instance, id;
        if (!parse(n->extra ? n->extra : "", kind, instance, id) || instance == instanceId_) continue;
        if (seen.insert(std::string(1, static_cast<char>('0' + static_cast<int>(kind))) + id).second) {
            batch.emplace_back(kind, std::move(id));
        }
    }
    for (const auto& [kind, id] : batch) handlers_.onChange(kind, id);
    return PQstatus(c) == CONNECTION_OK;
}

awaitable<void> PeerEvents::run(std::shared_ptr<Shared> shared) {
    bool reported = false;
    for (;;) {
        if (socket_) {
            beast::error_code ec;
            co_await socket_->async_wait(asio::posix::descriptor_base::wait_read,
                                         asio::redirect_error(use_awaitable, ec));
            if (shared->stopped) co_return;
            if (!ec && drain()) continue;
            serverLog("change events: the connection broke (" +
                      (ec ? ec.message() : std::string(PQerrorMessage(conn_->get()))) +
                      "); reconnecting every second");
            socket_.reset();
            conn_.reset();
        }
        retry_.expires_after(1s);
        beast::error_code ec;
        co_await retry_.async_wait(asio::redirect_error(use_awaitable, ec));
        if (shared->stopped) co_return;
        const auto reconnect = [info = conninfo_, timeout = connectTimeoutSeconds_] {
            return connectAndListen(info, timeout);
        };
        auto conn = co_await offload(connector_, ex_, reconnect);
        if (shared->stopped) co_return;
        Status st = conn ? watch(std::move(conn.value())) : Status(conn.error());
        if (!st) {
            if (!reported) serverLog(st.error().text());
            reported = true;
            continue;
        }
        reported = false;
        serverLog("change events: listening again; rereading clients and open sessions");
        handlers_.onResync();
    }
}

}  // namespace velkor::broker
