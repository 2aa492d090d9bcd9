#include "server.h"

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <iostream>
#include <optional>

#include "access_log.h"
#include "core/fs.h"
#include "core/strings.h"
#include "core/time.h"
#include "data_dir.h"
#include "http_server.h"
#include "open_store.h"
#include "peer_events.h"

namespace velkor::broker {

void serverLog(std::string_view line) { std::cerr << nowRfc3339Utc() << " " << line << std::endl; }

namespace {

using namespace std::chrono_literals;

// Long polls and keep-alive connections of many agents need many descriptors.
void raiseDescriptorLimit() {
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &rl);
    }
}

Result<std::string> readTurnSecret(const Config& cfg) {
    if (cfg.turnSecretFile.empty()) return std::string();
    auto text = readFile(cfg.turnSecretFile);
    if (!text) return wrap("--turn-secret-file", text.error());
    std::string secret = trim(text.value());
    if (secret.empty()) return Error("--turn-secret-file " + cfg.turnSecretFile + ": the file is empty");
    return secret;
}

Result<std::optional<asio::ssl::context>> makeTls(const Config& cfg) {
    if (cfg.tlsCert.empty()) return std::optional<asio::ssl::context>();
    std::optional<asio::ssl::context> ctx(std::in_place, asio::ssl::context::tls_server);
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
// refilled rate-limit buckets every minute.
awaitable<void> housekeeping(BrokerState& st, AccessLog& log) {
    const bool shared = st.store.shared() != nullptr;
    asio::steady_timer timer(st.executor);
    for (unsigned tick = 1;; ++tick) {
        timer.expires_after(1s);
        beast::error_code ec;
        co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
        if (ec) co_return;
        const int64_t now = nowMs();
        if (auto n = st.sessions.expire(now, st.config.pendingTimeoutSeconds * 1000,
                                        st.config.sessionIdleTimeoutSeconds * 1000);
            !n) {
            serverLog("expire sessions: " + n.error().text());
        }
        // With a shared store, every change (the admin command's too) arrives as an event.
        if (!shared) {
            if (auto changed = st.clients.reloadIfChanged(); !changed) {
                serverLog("reload clients: " + changed.error().text());
            } else if (changed.value()) {
                serverLog("clients reloaded after an outside change");
            }
        }
        if (auto p = st.store.purgeDeleted(); !p && tick % 60 == 0) serverLog(p.error().text());
        if (shared || tick % 5 == 0) {
            if (auto f = st.clients.flushLastSeen(); !f) serverLog(f.error().text());
        }
        if (auto f = st.sessions.flushActivity(); !f) serverLog(f.error().text());
        if (tick % 60 == 0) {
            for (RateLimiter* limiter : {&st.registerLimiter, &st.presenceLimiter, &st.sessionLimiter}) {
                limiter->prune();
                if (auto p = limiter->pruneShared(); !p) serverLog(p.error().text());
            }
        }
        log.flush();
    }
}

PeerEvents::Handlers peerHandlers(BrokerState& st) {
    PeerEvents::Handlers h;
    h.onChange = [&st](PeerEvents::Kind kind, const std::string& id) {
        Status done;
        switch (kind) {
            case PeerEvents::Kind::Client: done = st.clients.refresh(id); break;
            case PeerEvents::Kind::Session: done = st.sessions.refresh(id); break;
            case PeerEvents::Kind::Signal: done = st.sessions.signalsAdded(id); break;
        }
        if (!done) serverLog("change event: " + done.error().text());
    };
    h.onResync = [&st] {
        if (auto c = st.clients.reloadAll(); !c) serverLog(c.error().text());
        if (auto s = st.sessions.resync(); !s) serverLog(s.error().text());
    };
    return h;
}

}  // namespace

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
    auto store = openStore(cfg, true);
    if (!store) {
        serverLog(store.error().text());
        return 1;
    }

    asio::io_context io(1);
    BrokerState state(cfg, **store, io.get_executor(), turnSecret.value());
    // Other brokers on the same database: their changes arrive as events, handled once the
    // service thread runs. Listening starts before loading, so no change falls in between.
    std::optional<PeerEvents> peers;
    if (SharedStore* shared = (*store)->shared()) {
        peers.emplace(io.get_executor(), shared->conninfo(), shared->instanceId(), peerHandlers(state));
        if (auto st = peers->start(); !st) {
            serverLog(st.error().text());
            return 1;
        }
    }
    if (auto st = state.clients.load(); !st) {
        serverLog(st.error().text());
        return 1;
    }
    if (auto st = state.sessions.load(); !st) {
        serverLog(st.error().text());
        return 1;
    }
    HttpServer server(io, state, **accessLog, tls->has_value() ? &tls->value() : nullptr);
    if (auto st = server.listen(cfg.listenHost, cfg.listenPort); !st) {
        serverLog(st.error().text());
        return 1;
    }
    serverLog(std::string("velkor-broker listening on ") + (tls->has_value() ? "https://" : "http://") +
              cfg.listenHost + ":" + std::to_string(server.port()) + " (data " + describeStore(cfg) + ", " +
              std::to_string(state.clients.size()) + " clients, " + std::to_string(state.sessions.openCount()) +
              " open sessions)");

    asio::co_spawn(io, housekeeping(state, **accessLog), asio::detached);
    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const beast::error_code& ec, int sig) {
        if (ec) return;
        serverLog("signal " + std::to_string(sig) + ": stopping");
        server.stopAccepting();
        if (peers) peers->stop();
        io.stop();
    });
    io.run();

    if (auto st = state.clients.flushLastSeen(); !st) serverLog(st.error().text());
    if (auto st = state.sessions.flushActivity(); !st) serverLog(st.error().text());
    (*accessLog)->flush();
    serverLog("stopped");
    return 0;
}

}  // namespace velkor::broker
