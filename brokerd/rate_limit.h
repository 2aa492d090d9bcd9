#pragma once
// Token buckets keyed by a text (an address, a viewer/agent pair). Each key may spend `burst`
// requests at once (`perMinute` unless told) and regains `perMinute` of them evenly over a
// minute. A rate of 0 turns the limit off.
#include <chrono>
#include <string>
#include <unordered_map>

namespace velkor::broker {

class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;
    explicit RateLimiter(double perMinute, double burst = 0)
        : perMinute_(perMinute), burst_(burst > 0 ? burst : perMinute) {}

    // Takes one token for `key`; false when none is left.
    bool allow(const std::string& key, Clock::time_point now = Clock::now());
    // Seconds until `key` has a token again (at least 1).
    int retryAfterSeconds(const std::string& key, Clock::time_point now = Clock::now()) const;
    // Forgets keys whose bucket has refilled, so the table does not grow without bound.
    void prune(Clock::time_point now = Clock::now());
    size_t size() const { return buckets_.size(); }

private:
    struct Bucket {
        double tokens;
        Clock::time_point last;
    };
    double refill(const Bucket& b, Clock::time_point now) const;

    double perMinute_;
    double burst_;
    std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace velkor::broker
