#include "rate_limit.h"

#include <algorithm>
#include <cmath>

namespace velkor::broker {

double RateLimiter::refill(const Bucket& b, Clock::time_point now) const {
    double minutes = std::chrono::duration<double>(now - b.last).count() / 60.0;
    return std::min(burst_, b.tokens + minutes * perMinute_);
}

bool RateLimiter::allow(const std::string& key, Clock::time_point now) {
    if (perMinute_ <= 0) return true;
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

void RateLimiter::prune(Clock::time_point now) {
    std::erase_if(buckets_, [&](const auto& kv) { return refill(kv.second, now) >= burst_; });
}

}  // namespace velkor::broker
