#include "agent/auth_throttle.h"

#include <algorithm>

namespace velkor {
namespace {
// Session entries nobody asked about for this long are forgotten.
constexpr std::chrono::hours kSessionMemory{1};
}  // namespace

authThrottle::authThrottle(authLimits limits, std::function<clock::time_point()> now)
    : limits_(limits), now_(std::move(now)) {}

void authThrottle::prune(clock::time_point now) {
    std::erase_if(sessions_, [&](const auto& kv) { return now - kv.second.touched > kSessionMemory; });
    for (auto it = viewers_.begin(); it != viewers_.end();) {
        auto& f = it->second.failures;
        std::erase_if(f, [&](clock::time_point t) { return now - t > limits_.failureWindow; });
        if (f.empty() && it->second.lockedUntil <= now) it = viewers_.erase(it);
        else ++it;
    }
}

bool authThrottle::viewerLocked(const std::string& viewerID) {
    std::lock_guard lk(mu_);
    auto now = now_();
    prune(now);
    auto it = viewers_.find(viewerID);
    return it != viewers_.end() && it->second.lockedUntil > now;
}

bool authThrottle::allowAttempt(const std::string& sid, int64_t signalID) {
    std::lock_guard lk(mu_);
    auto now = now_();
    prune(now);
    auto& s = sessions_[sid];
    s.touched = now;
    if (s.tried.count(signalID)) return true;
    if (static_cast<int>(s.tried.size()) >= limits_.attemptsPerSession) return false;
    s.tried.insert(signalID);
    return true;
}

bool authThrottle::recordFailedSession(const std::string& sid, const std::string& viewerID) {
    std::lock_guard lk(mu_);
    auto now = now_();
    prune(now);
    auto& s = sessions_[sid];
    s.touched = now;
    if (s.failureCounted) return false;
    s.failureCounted = true;
    auto& v = viewers_[viewerID];
    v.failures.push_back(now);
    if (static_cast<int>(v.failures.size()) < limits_.failedSessionsPerViewer) return false;
    v.failures.clear();
    v.lockedUntil = now + limits_.lockout;
    return true;
}

void authThrottle::recordSuccess(const std::string& viewerID) {
    std::lock_guard lk(mu_);
    viewers_.erase(viewerID);
}

}  // namespace velkor
