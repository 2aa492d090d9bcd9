#pragma once
// Everything the request handlers work on. All of it is used from the one service thread that
// runs the broker's io_context, so none of it needs locks; storage calls run on the pool's
// workers (db_pool.h) and are awaited. With a store shared by several brokers, the registries
// and rate limits work through it (shared_store.h).
#include <memory>
#include <string>

#include "asio.h"
#include "client_registry.h"
#include "config.h"
#include "db_pool.h"
#include "rate_limit.h"
#include "session_registry.h"
#include "update_info.h"

namespace velkor::broker {

struct BrokerState {
    // `shared`: the store is shared with other brokers (Store::shared()).
    BrokerState(const Config& cfg, DbPool& pool, bool sharedStore, asio::any_io_executor ex, std::string turnSharedSecret)
        : config(cfg),
          db(pool),
          shared(sharedStore),
          clients(pool, sharedStore),
          sessions(pool, sharedStore, SessionLimits{cfg.maxSignalsPerSession, cfg.maxSessionBytes}),
          registerLimiter(cfg.registerRatePerMinute),
          sessionLimiter(cfg.sessionRatePerMinute),
          presenceLimiter(cfg.presenceRatePerMinute, kPresenceBurst),
          updates(updatePathsFor(cfg.updateManifest, cfg.updateFile, cfg.dataDir)),
          executor(std::move(ex)),
          turnSecret(std::move(turnSharedSecret)) {
        if (shared) {
            registerLimiter.share(&db, "register");
            sessionLimiter.share(&db, "session");
            presenceLimiter.share(&db, "presence");
        }
    }

    const Config& config;
    DbPool& db;
    const bool shared;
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
