#pragma once
// Token buckets keyed by a text (an address, a viewer/agent pair). Each key may spend `burst`
// requests at once (`perMinute` unless told) and regains `perMinute` of them evenly over a
// minute. A rate of 0 turns the limit off.
//
// Brokers sharing a store share their buckets too (share()): each take is then one statement
// on the database (through the pool), whose clock refills them. When the database cannot be
// asked, the broker's own buckets answer meanwhile.
#include <chrono>
#include <string>
#include <unordered_map>

#include "asio.h"
#include "core/error.h"
#include "db_pool.h"

namespace velkor::broker {

class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;
    explicit RateLimiter(double perMinute, double burst = 0)
        : perMinute_(perMinute), burst_(burst > 0 ? burst : perMinute) {}

    // Keeps the buckets in the shared store of `db` under `kind` from now on (null: in memory
    // again).
    void share(DbPool* db, std::string kind) {
        shared_ = db;
        kind_ = std::move(kind);
    }

    // Takes one token for `key` from this broker's own buckets; false when none is left.
    bool allow(const std::string& key, Clock::time_point now = Clock::now());
    // Takes one token for `key` from the shared buckets when there are any, else allow().
    awaitable<bool> admit(std::string key);
    // Seconds until `key` has a token again (at least 1).
    int retryAfterSeconds(const std::string& key, Clock::time_point now = Clock::now()) const;
    // Forgets keys whose bucket has refilled, so the table does not grow without bound.
    void prune(Clock::time_point now = Clock::now());
    // prune() for the shared buckets of this limiter's kind.
    awaitable<Status> pruneShared();
    size_t size() const { return buckets_.size(); }

private:
    struct Bucket {
        double tokens;
        Clock::time_point last;
    };
    double refill(const Bucket& b, Clock::time_point now) const;

    double perMinute_;
    double burst_;
    // Shared: the last answer of the store per key (so retryAfterSeconds needs no second
    // statement); otherwise the buckets themselves.
    std::unordered_map<std::string, Bucket> buckets_;
    DbPool* shared_ = nullptr;
    std::string kind_;
};

}  // namespace velkor::broker
