// Limits on password guessing, on a clock the test moves.
#include <gtest/gtest.h>

#include "agent/auth_throttle.h"

using namespace velkor;
using namespace std::chrono_literals;

namespace {

struct Clock {
    authThrottle::clock::time_point t{};
    std::function<authThrottle::clock::time_point()> fn() {
        return [this] { return t; };
    }
};

authLimits limits() {
    authLimits l;
    l.attemptsPerSession = 2;
    l.failedSessionsPerViewer = 3;
    l.failureWindow = 60s;
    l.lockout = 120s;
    return l;
}

}  // namespace

TEST(AuthThrottle, EachSessionChecksOnlyAFewDistinctCandidates) {
    Clock c;
    authThrottle t(limits(), c.fn());
    EXPECT_TRUE(t.allowAttempt("s1", 10));
    EXPECT_TRUE(t.allowAttempt("s1", 11));
    EXPECT_FALSE(t.allowAttempt("s1", 12));
    // A candidate already checked may be checked again (the session is seen anew after a
    // failed accept), without taking from the allowance.
    EXPECT_TRUE(t.allowAttempt("s1", 10));
    EXPECT_TRUE(t.allowAttempt("s2", 12));
}

TEST(AuthThrottle, RepeatedFailedSessionsLockTheViewerForAWhile) {
    Clock c;
    authThrottle t(limits(), c.fn());
    EXPECT_FALSE(t.recordFailedSession("s1", "v1"));
    EXPECT_FALSE(t.recordFailedSession("s1", "v1"));  // the same session counts once
    EXPECT_FALSE(t.recordFailedSession("s2", "v1"));
    EXPECT_FALSE(t.viewerLocked("v1"));
    EXPECT_TRUE(t.recordFailedSession("s3", "v1"));
    EXPECT_TRUE(t.viewerLocked("v1"));
    EXPECT_FALSE(t.viewerLocked("v2"));
    c.t += 119s;
    EXPECT_TRUE(t.viewerLocked("v1"));
    c.t += 2s;
    EXPECT_FALSE(t.viewerLocked("v1"));
}

TEST(AuthThrottle, FailuresOutsideTheWindowAndAfterSuccessAreForgotten) {
    Clock c;
    authThrottle t(limits(), c.fn());
    t.recordFailedSession("s1", "v1");
    t.recordFailedSession("s2", "v1");
    c.t += 61s;
    EXPECT_FALSE(t.recordFailedSession("s3", "v1"));
    EXPECT_FALSE(t.viewerLocked("v1"));

    t.recordFailedSession("s4", "v1");
    t.recordSuccess("v1");
    EXPECT_FALSE(t.recordFailedSession("s5", "v1"));
    EXPECT_FALSE(t.viewerLocked("v1"));
}
