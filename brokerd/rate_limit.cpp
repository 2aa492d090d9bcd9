#include "rate_limit.h"

#include <algorithm>
#include <cmath>

#include "broker_state.h"

namespace velkor::broker {

double RateLimiter::refill(const Bucket& b, Clock::time_point now) const {
    double minutes = std::chrono::duration<double>(now - b.last).count() / 60.0;
    return std::min(burst_, b.tokens + minutes * perMinute_);
}

bool RateLimiter::allow(const std::string& key, Clock::time_point now) {
    if (perMinute_ <= 0) return true;
    if (shared_) {
        auto left = shared_->takeRateToken(kind_, key, burst_, perMinute_);
        if (left) {
            // Negative: refused with that much of a token missing (the bucket holds 1 + it).
            buckets_[key] = Bucket{left.value() < 0 ? left.value() + 1.0 : left.value(), now};
            return left.value() >= 0;
        }
        serverLog("rate limit " + kind_ + ": " + left.error().text() + " (this broker's own bucket answers)");
    }
    return allowLocal(key, now);
}

bool RateLimiter::allowLocal(const std::string& key, Clock::time_point now) {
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
    double missing = 1.0 - refill(it->second, now);
    return std::max(1, static_cast<int>(std::ceil(missing * 60.0 / perMinute_)));
}

Status RateLimiter::pruneShared() {
    if (!shared_ || perMinute_ <= 0) return {};
    if (auto st = shared_->pruneRateBuckets(kind_, burst_, perMinute_); !st) return wrap("prune rate limits " + kind_, st.error());
    return {};
}

void RateLimiter::prune(Clock::time_point now) {
    std::erase_if(buckets_, [&](const auto& kv) { return refill(kv.second, now) >= burst_; });
}

}  // namespace velkor::broker
