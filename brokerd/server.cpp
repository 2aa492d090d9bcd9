/*
 * Starts and runs one broker process. It checks the data folder, the TURN secret, TLS and the
 * access log, opens the storage connections, loads clients and sessions, and then serves HTTP on a
 * single-threaded io_context until SIGINT or SIGTERM. The once-a-second housekeeping coroutine
 * runs on the same executor as the requests. When the store is shared with other brokers, a queue
 * of peer change events also runs there, so these tasks interleave only at awaits. After the loop
 * ends, the pending last-seen and activity times are written synchronously before the process
 * exits.
 */
#include "server.h"

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <deque>
#include <iostream>
#include <optional>

#include "access_log.h"
#include "core/fs.h"
#include "core/strings.h"
#include "core/time.h"
#include "data_dir.h"
#include "db_pool.h"
#include "http_server.h"
#include "open_store.h"
#include "peer_events.h"

namespace velkor::broker {

// Each line is prefixed with the current UTC time and flushed at once by std::endl.
void serverLog(std::string_view line) { std::cerr << nowRfc3339Utc() << " " << line << std::endl; }

namespace {

using namespace std::chrono_literals;

// Long polls and keep-alive connections of many agents need many descriptors.
void raiseDescriptorLimit() {
    rlimit rl{};
    // Raises only the soft limit, up to the hard one; a failure leaves the limit as it was and
    // reports no error.
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &rl);
    }
}

Result<std::string> readTurnSecret(const Config& cfg) {
    // No file configured means an empty secret, which leaves TURN off; whitespace around the
    // secret, such as a final newline, is trimmed, and a file holding only whitespace is an error.
    if (cfg.turnSecretFile.empty()) return std::string();
    auto text = readFile(cfg.turnSecretFile);
    if (!text) return wrap("--turn-secret-file", text.error());
    std::string secret = trim(text.value());
    if (secret.empty()) return Error("--turn-secret-file " + cfg.turnSecretFile + ": the file is empty");
    return secret;
}

Result<std::optional<asio::ssl::context>> makeTls(const Config& cfg) {
    // Without a certificate the result is empty and the server listens in plain HTTP.
    if (cfg.tlsCert.empty()) return std::optional<asio::ssl::context>();
    std::optional<asio::ssl::context> ctx(std::in_place, asio::ssl::context::tls_server);
    // SSLv2, SSLv3, TLS 1.0 and TLS 1.1 are switched off, so clients need TLS 1.2 or later.
    ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                     asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1 |
                     asio::ssl::context::single_dh_use);
    beast::error_code ec;
    ctx->use_certificate_chain_file(cfg.tlsCert, ec);
    if (ec) return Error("--tls-cert " + cfg.tlsCert + ": " + ec.message());
    ctx->use_private_key_file(cfg.tlsKey, asio::ssl::context::pem, ec);
    if (ec) return Error("--tls-key " + cfg.tlsKey + ": " + ec.message());
    return ctx;
}

// Once a second: expire sessions, pick up admin changes, flush logs; heartbeat times every 5 s
// (every second when other brokers share the store: they answer presence from it); forget
// refilled rate-limit buckets every minute. Storage calls are awaited, so a slow database
// delays this work and nothing else.
awaitable<void> housekeeping(BrokerState& st, AccessLog& log) {
    asio::steady_timer timer(st.executor);
    // tick starts at 1, so the five-second and the minute work first run on ticks 5 and 60.
    for (unsigned tick = 1;; ++tick) {
        timer.expires_after(1s);
        beast::error_code ec;
        co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
        // A failed wait, such as on a cancelled timer, ends the loop for good.
        if (ec) co_return;
        const int64_t now = nowMs();
        auto expired = co_await st.sessions.expire(now, st.config.pendingTimeoutSeconds * 1000,
                                                   st.config.sessionIdleTimeoutSeconds * 1000);
        if (!expired) serverLog("expire sessions: " + expired.error().text());
        // With a shared store, every change (the admin command's too) arrives as an event.
        if (!st.shared) {
            auto changed = co_await st.clients.reloadIfChanged();
            if (!changed) {
                serverLog("reload clients: " + changed.error().text());
            } else if (changed.value()) {
                serverLog("clients reloaded after an outside change");
            }
        }
        const auto purgedQuery = [](Store& s) { return s.purgeDeleted(); };
        auto purged = co_await st.db.call(purgedQuery);
        // purgeDeleted runs on every tick, but its failures are logged only on minute ticks, so a
        // lasting fault writes one line a minute.
        if (!purged && tick % 60 == 0) serverLog(purged.error().text());
        if (st.shared || tick % 5 == 0) {
            auto flushed = co_await st.clients.flushLastSeen();
            if (!flushed) serverLog(flushed.error().text());
        }
        auto active = co_await st.sessions.flushActivity();
        if (!active) serverLog(active.error().text());
        if (tick % 60 == 0) {
            // Each limiter is pruned locally and then in the shared store; a failure in one does
            // not stop the others.
            for (RateLimiter* limiter : {&st.registerLimiter, &st.presenceLimiter, &st.sessionLimiter}) {
                limiter->prune();
                auto pruned = co_await limiter->pruneShared();
                if (!pruned) serverLog(pruned.error().text());
            }
        }
        log.flush();
    }
}

// The other brokers' changes, applied one after another in the order they came: applying one
// waits for the store, and a later answer must not be overtaken by an earlier one.
class PeerChanges {
public:
    explicit PeerChanges(BrokerState& st) : st_(st) {}

    // The handlers capture this, so the object must outlive whoever calls them; runServer declares
    // it before the PeerEvents it feeds, which is therefore destroyed first.
    PeerEvents::Handlers handlers() {
        PeerEvents::Handlers h;
        h.onChange = [this](PeerEvents::Kind kind, const std::string& id) { push(Item{false, kind, id}); };
        h.onResync = [this] { push(Item{true, PeerEvents::Kind::Client, {}}); };
        return h;
    }

private:
    struct Item {
        bool resync;
        PeerEvents::Kind kind;
        std::string id;
    };

    // Queues the item and starts a drain coroutine only when none is running, so at most one
    // applies changes at a time.
    void push(Item item) {
        queue_.push_back(std::move(item));
        if (running_) return;
        running_ = true;
        asio::co_spawn(st_.executor, drain(), asio::detached);
    }

    awaitable<void> drain() {
        // Items pushed while an earlier one awaits the store join this same loop; running_ is
        // cleared only once the queue is empty.
        while (!queue_.empty()) {
            Item item = std::move(queue_.front());
            queue_.pop_front();
            Status done;
            if (item.resync) {
                done = co_await st_.clients.reloadAll();
                // Sessions are resynced only after the clients reloaded without error.
                if (done) done = co_await st_.sessions.resync();
            } else if (item.kind == PeerEvents::Kind::Client) {
                done = co_await st_.clients.refresh(item.id);
            } else if (item.kind == PeerEvents::Kind::Session) {
                done = co_await st_.sessions.refresh(item.id);
            } else {
                // Any kind other than Client or Session is taken as new signals for the session
                // named by id.
                done = co_await st_.sessions.signalsAdded(item.id);
            }
            // A failed item is logged and dropped, and the queue goes on with the next one.
            if (!done) serverLog("change event: " + done.error().text());
        }
        running_ = false;
    }

    BrokerState& st_;
    std::deque<Item> queue_;
    bool running_ = false;
};

}  // namespace

// Ignores SIGPIPE first, so writing to a closed socket gives an error instead of ending the
// process.
int runServer(const Config& cfg) {
    ::signal(SIGPIPE, SIG_IGN);
    raiseDescriptorLimit();

    const std::filesystem::path dataDir = cfg.dataDir;
    if (auto st = ensureDataDir(dataDir); !st) {
        serverLog(st.error().text());
        return 1;
    }
    auto lock = DataDirLock::acquire(dataDir);
    if (!lock) {
        serverLog(lock.error().text());
        return 1;
    }
    auto turnSecret = readTurnSecret(cfg);
    if (!turnSecret) {
        serverLog(turnSecret.error().text());
        return 1;
    }
    // Warns when exactly one of the two is given, e.g. --turn-url without a secret file; with
    // neither there is no warning.
    if (turnSecret->empty() != cfg.turnUrls.empty()) {
        serverLog("warning: TURN needs both --turn-url and --turn-secret-file; /api/v1/turn answers 503");
    }
    auto tls = makeTls(cfg);
    if (!tls) {
        serverLog(tls.error().text());
        return 1;
    }
    auto accessLog = AccessLog::open(cfg.accessLog);
    if (!accessLog) {
        serverLog(accessLog.error().text());
        return 1;
    }
    auto stores = openPoolStores(cfg);
    if (!stores) {
        serverLog(stores.error().text());
        return 1;
    }
    // The first store decides the mode: a non-null shared() means other brokers may use the same
    // database, and its connection string and instance id feed the event listener.
    SharedStore* shared = stores->front()->shared();
    const std::string conninfo = shared ? shared->conninfo() : std::string();
    const std::string instanceId = shared ? shared->instanceId() : std::string();

    // The hint of 1 matches the single thread that calls io.run below.
    asio::io_context io(1);
    DbPool db(std::move(stores.value()), io.get_executor());
    BrokerState state(cfg, db, shared != nullptr, io.get_executor(), turnSecret.value());
    // Other brokers on the same database: their changes arrive as events, handled once the
    // service thread runs. Listening starts before loading, so no change falls in between.
    PeerChanges changes(state);
    std::optional<PeerEvents> peers;
    if (shared) {
        peers.emplace(io.get_executor(), conninfo, instanceId, changes.handlers(),
                      static_cast<int>(cfg.databaseConnectTimeoutSeconds));
        if (auto st = peers->start(); !st) {
            serverLog(st.error().text());
            return 1;
        }
    }
    // Clients load before sessions, and both load before the storage workers start and before
    // listening, so no request sees a half-loaded state.
    if (auto st = state.clients.load(); !st) {
        serverLog(st.error().text());
        return 1;
    }
    if (auto st = state.sessions.load(); !st) {
        serverLog(st.error().text());
        return 1;
    }
    db.start();
    HttpServer server(io, state, **accessLog, tls->has_value() ? &tls->value() : nullptr);
    if (auto st = server.listen(cfg.listenHost, cfg.listenPort); !st) {
        serverLog(st.error().text());
        return 1;
    }
    serverLog(std::string("velkor-broker listening on ") + (tls->has_value() ? "https://" : "http://") +
              cfg.listenHost + ":" + std::to_string(server.port()) + " (data " + describeStore(cfg) + ", " +
              std::to_string(state.clients.size()) + " clients, " + std::to_string(state.sessions.openCount()) +
              " open sessions, " + std::to_string(db.connections()) + " storage connections)");

    asio::co_spawn(io, housekeeping(state, **accessLog), asio::detached);
    asio::signal_set signals(io, SIGINT, SIGTERM);
    // Stops accepting, stops the peer events and then stops the io_context so that io.run returns;
    // the handler fires once.
    signals.async_wait([&](const beast::error_code& ec, int sig) {
        if (ec) return;
        serverLog("signal " + std::to_string(sig) + ": stopping");
        server.stopAccepting();
        if (peers) peers->stop();
        io.stop();
    });
    io.run();

    // The last times go out on this thread once the workers have finished.
    db.stop();
    if (peers) peers->stop();
    // The last-seen times gathered since the last flush are taken out and saved directly through
    // db.now, since the io_context no longer runs.
    auto seen = state.clients.takeLastSeen();
    if (auto st = db.now([&](Store& s) { return s.saveLastSeen(seen); }); !st) serverLog(st.error().text());
    auto activity = state.sessions.takeActivity();
    // Activity is collected only in shared mode, and an empty batch is not written.
    if (shared && !activity.empty()) {
        if (auto st = db.now([&](Store& s) { return s.shared()->saveActivity(activity); }); !st) serverLog(st.error().text());
    }
    (*accessLog)->flush();
    serverLog("stopped");
    return 0;
}

}  // namespace velkor::broker
