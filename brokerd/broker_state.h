#pragma once
// Everything the request handlers work on. All of it is used from the one service thread that
// runs the broker's io_context, so none of it needs locks. With a store shared by several
// brokers, the registries and rate limits work through it (shared_store.h).
#include <memory>
#include <string>

#include "asio.h"
#include "client_registry.h"
#include "config.h"
#include "rate_limit.h"
#include "session_registry.h"
#include "store.h"
#include "update_info.h"

namespace velkor::broker {

struct BrokerState {
    BrokerState(const Config& cfg, Store& st, asio::any_io_executor ex, std::string turnSharedSecret)
        : config(cfg),
          store(st),
          clients(st),
          sessions(st, SessionLimits{cfg.maxSignalsPerSession, cfg.maxSessionBytes}),
          registerLimiter(cfg.registerRatePerMinute),
          sessionLimiter(cfg.sessionRatePerMinute),
          presenceLimiter(cfg.presenceRatePerMinute, kPresenceBurst),
          updates(updatePathsFor(cfg.updateManifest, cfg.updateFile, cfg.dataDir)),
          executor(std::move(ex)),
          turnSecret(std::move(turnSharedSecret)) {
        if (SharedStore* shared = st.shared()) {
            registerLimiter.share(shared, "register");
            sessionLimiter.share(shared, "session");
            presenceLimiter.share(shared, "presence");
        }
    }

    const Config& config;
    Store& store;
    ClientRegistry clients;
    SessionRegistry sessions;
    RateLimiter registerLimiter;  // per remote address
    RateLimiter sessionLimiter;   // per viewer/agent pair
    // Per remote address; the burst covers a viewer's recents grid of 200 entries at once.
    static constexpr double kPresenceBurst = 240;
    RateLimiter presenceLimiter;
    UpdateInfoSource updates;
    asio::any_io_executor executor;
    std::string turnSecret;  // empty: TURN credentials are not offered
};

// Operational log lines (start-up, storage failures) go to standard error with a time stamp.
void serverLog(std::string_view line);

}  // namespace velkor::broker
