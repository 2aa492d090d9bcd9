/*
 * Token-bucket limiter: refill works out a bucket's level lazily from elapsed time, allow spends
 * from the in-memory map, and admit asks the shared store first when share() set one, falling back
 * to allow when the store answers an error. retryAfterSeconds and prune read the same map, which
 * in shared mode holds the store's last answer per key.
 */
#include "rate_limit.h"

#include <algorithm>
#include <cmath>

#include "broker_state.h"

namespace velkor::broker {

// With perMinute 30, a bucket at 0.5 tokens last touched 30 s ago holds 0.5 + 0.5 * 30 = 15.5,
// capped at burst.
double RateLimiter::refill(const Bucket& b, Clock::time_point now) const {
    double minutes = std::chrono::duration<double>(now - b.last).count() / 60.0;
    return std::min(burst_, b.tokens + minutes * perMinute_);
}

awaitable<bool> RateLimiter::admit(std::string key) {
    if (perMinute_ <= 0) co_return true;
    if (shared_) {
        // Copies of the settings are captured by value, so the query holds no reference to this
        // limiter.
        const std::string kind = kind_;
        const double burst = burst_, perMinute = perMinute_;
        const auto leftQuery = [kind, key, burst, perMinute](Store& s) { return s.shared()->takeRateToken(kind, key, burst, perMinute); };
        auto left = co_await shared_->call(leftQuery);
        if (left) {
            // Negative: refused with that much of a token missing (the bucket holds 1 + it).
            buckets_[key] = Bucket{left.value() < 0 ? left.value() + 1.0 : left.value(), Clock::now()};
            co_return left.value() >= 0;
        }
        serverLog("rate limit " + kind_ + ": " + left.error().text() + " (this broker's own bucket answers)");
    }
    co_return allow(key);
}

bool RateLimiter::allow(const std::string& key, Clock::time_point now) {
    if (perMinute_ <= 0) return true;
    // A new key starts full at burst and pays its first token at once.
    auto [it, fresh] = buckets_.try_emplace(key, Bucket{burst_, now});
    Bucket& b = it->second;
    if (!fresh) {
        b.tokens = refill(b, now);
        b.last = now;
    }
    if (b.tokens < 1.0) return false;
    b.tokens -= 1.0;
    return true;
}

int RateLimiter::retryAfterSeconds(const std::string& key, Clock::time_point now) const {
    auto it = buckets_.find(key);
    if (perMinute_ <= 0 || it == buckets_.end()) return 1;
    // With perMinute 10 and 0.5 tokens, 0.5 are missing: ceil(0.5 * 60 / 10) = 3 seconds.
    double missing = 1.0 - refill(it->second, now);
    return std::max(1, static_cast<int>(std::ceil(missing * 60.0 / perMinute_)));
}

awaitable<Status> RateLimiter::pruneShared() {
    if (!shared_ || perMinute_ <= 0) co_return Status();
    const std::string kind = kind_;
    const double burst = burst_, perMinute = perMinute_;
    const auto stQuery = [kind, burst, perMinute](Store& s) { return s.shared()->pruneRateBuckets(kind, burst, perMinute); };
    auto st = co_await shared_->call(stQuery);
    if (!st) co_return wrap("prune rate limits " + kind, st.error());
    co_return Status();
}

void RateLimiter::prune(Clock::time_point now) {
    // A bucket refilled to burst is the same as a missing one, since allow creates missing keys at
    // burst.
    std::erase_if(buckets_, [&](const auto& kv) { return refill(kv.second, now) >= burst_; });
}

}  // namespace velkor::broker
