#pragma once
// Limits on password guessing against the agent's automatic acceptance.
//
// Each session may present only a few "auth" candidates; a viewer whose sessions keep failing
// the password within a short window is not auto-accepted for a while. Refused guesses only
// stop the automatic path: the local user is still asked about the session.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace velkor {

struct authLimits {
    // "auth" candidates examined per session, over every check of that session.
    int attemptsPerSession = 3;
    // Sessions of one viewer whose candidates all failed, within `failureWindow`, after which
    // that viewer is not auto-accepted for `lockout`.
    int failedSessionsPerViewer = 5;
    std::chrono::seconds failureWindow{600};
    std::chrono::seconds lockout{900};
};

class authThrottle {
public:
    using clock = std::chrono::steady_clock;
    explicit authThrottle(authLimits limits, std::function<clock::time_point()> now = clock::now);

    // Whether automatic acceptance is paused for this viewer (an empty ID is a viewer too).
    bool viewerLocked(const std::string& viewerID);
    // Whether the session's "auth" signal `signalID` may be checked: a signal not seen before
    // takes one attempt of the session's allowance (false when it is used up); a signal
    // already checked may be checked again without taking one.
    bool allowAttempt(const std::string& sid, int64_t signalID);
    // A session whose candidates all failed. Counted once per session; answers whether this
    // failure locked the viewer out.
    bool recordFailedSession(const std::string& sid, const std::string& viewerID);
    // A matched password clears the viewer's failures.
    void recordSuccess(const std::string& viewerID);

    const authLimits& limits() const { return limits_; }

private:
    struct sessionEntry {
        std::set<int64_t> tried;
        bool failureCounted = false;
        clock::time_point touched;
    };
    struct viewerEntry {
        std::vector<clock::time_point> failures;
        clock::time_point lockedUntil{};
    };
    void prune(clock::time_point now);

    authLimits limits_;
    std::function<clock::time_point()> now_;
    std::mutex mu_;
    std::map<std::string, sessionEntry> sessions_;
    std::map<std::string, viewerEntry> viewers_;
};

}  // namespace velkor
