#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/time.h"

using namespace velkor;
using namespace std::chrono;

namespace {
// Sets TZ for the scope of a test.
struct ZoneGuard {
    std::string old;
    bool had;
    explicit ZoneGuard(const char* tz) {
        const char* o = std::getenv("TZ");
        had = o != nullptr;
        if (had) old = o;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ZoneGuard() {
        if (had) setenv("TZ", old.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
};
}  // namespace

TEST(Time, FormatsUtcAndLocalWithWholeSeconds) {
    auto t = SystemTime(seconds(1765872062) + milliseconds(999));  // 2025-12-16T08:01:02.999Z
    EXPECT_EQ(rfc3339Utc(t), "2025-12-16T08:01:02Z");
    {
        ZoneGuard z("MSK-3");
        EXPECT_EQ(rfc3339Local(t), "2025-12-16T11:01:02+03:00");
    }
    {
        ZoneGuard z("XST+5:30");
        EXPECT_EQ(rfc3339Local(t), "2025-12-16T02:31:02-05:30");
    }
    {
        ZoneGuard z("UTC0");
        EXPECT_EQ(rfc3339Local(t), "2025-12-16T08:01:02Z");
    }
}

TEST(Time, ParsesWhatItFormatsAndRejectsJunk) {
    auto t = SystemTime(seconds(1765872062));
    for (const char* s : {"2025-12-16T08:01:02Z", "2025-12-16T11:01:02+03:00", "2025-12-16T08:01:02.000Z"}) {
        auto p = parseRfc3339(s);
        ASSERT_TRUE(p) << s;
        EXPECT_EQ(floor<seconds>(*p), t) << s;
    }
    auto frac = parseRfc3339("2025-12-16T08:01:02.25Z");
    ASSERT_TRUE(frac);
    EXPECT_EQ(duration_cast<milliseconds>(*frac - t).count(), 250);
    for (const char* s : {"", "2025-12-16", "2025-12-16T08:01:02", "2025-02-30T00:00:00Z", "2025-12-16T08:01:02+0300",
                          "2025-12-16T08:01:02Zjunk"})
        EXPECT_FALSE(parseRfc3339(s)) << s;
}
