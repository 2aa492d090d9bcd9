// The packet pacer on a simulated clock: bursts up to the bucket pass at once, the rest leaves
// at the rate, idle time refills only up to the burst, late wake-ups are made up.
#include "media/rtp_pacer.h"

#include <gtest/gtest.h>

#include <vector>

using namespace velkor;
using namespace velkor::media;

namespace {

struct fakeClock {
    int64_t now = 1'000'000'000;
    int64_t oversleep = 0;  // added to every sleep, as on a loaded machine
    PacerClock clock() {
        return {[this] { return now; }, [this](int64_t until) { now = std::max(now, until + oversleep); }};
    }
};

struct timedSink : RtpSink {
    fakeClock& clock;
    std::vector<int64_t> at;
    int failAt = -1;
    explicit timedSink(fakeClock& c) : clock(c) {}
    Status writeRtp(std::span<const uint8_t>) override {
        if (int(at.size()) == failAt) return Error("track closed");
        at.push_back(clock.now);
        return {};
    }
};

const std::vector<uint8_t> kPacket(1000, 0x80);
constexpr uint64_t kRate = 1'000'000;  // 1000-byte packets: one per millisecond
constexpr int64_t kMs = 1'000'000;

}  // namespace

TEST(RtpPacer, BurstPassesAtOnceThenPacketsLeaveAtTheRate) {
    fakeClock c;
    timedSink sink(c);
    PacedRtpSink pacer(sink, kRate, 5000, c.clock());
    const int64_t t0 = c.now;
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(pacer.writeRtp(kPacket).ok());
    ASSERT_EQ(sink.at.size(), 20u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(sink.at[i], t0) << i;
    for (int i = 5; i < 20; ++i) EXPECT_NEAR(double(sink.at[i] - t0), double((i - 4) * kMs), 2.0) << i;
    EXPECT_EQ(pacer.waits(), 15u);
}

TEST(RtpPacer, IdleTimeRefillsOnlyUpToTheBurst) {
    fakeClock c;
    timedSink sink(c);
    PacedRtpSink pacer(sink, kRate, 3000, c.clock());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(pacer.writeRtp(kPacket).ok());
    c.now += 1000 * kMs;  // a second between frames
    const int64_t t1 = c.now;
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(pacer.writeRtp(kPacket).ok());
    // Three at once (not a thousand), then one per millisecond.
    EXPECT_EQ(sink.at[3], t1);
    EXPECT_EQ(sink.at[5], t1);
    EXPECT_NEAR(double(sink.at[6] - t1), double(kMs), 2.0);
    EXPECT_NEAR(double(sink.at[8] - t1), double(3 * kMs), 2.0);
}

TEST(RtpPacer, LateWakeUpsAreMadeUpWithoutExceedingTheBurst) {
    fakeClock c;
    c.oversleep = 3 * kMs;  // every sleep ends 3 ms late
    timedSink sink(c);
    PacedRtpSink pacer(sink, kRate, 5000, c.clock());
    const int64_t t0 = c.now;
    for (int i = 0; i < 45; ++i) ASSERT_TRUE(pacer.writeRtp(kPacket).ok());
    // On average still the rate: 40 packets beyond the burst take about 40 ms, not 40 x 4 ms.
    EXPECT_LT(sink.at.back() - t0, 46 * kMs);
    // Never more than the burst (5 packets) at the same instant.
    for (size_t i = 5; i < sink.at.size(); ++i) EXPECT_LT(sink.at[i - 5], sink.at[i]) << i;
}

TEST(RtpPacer, InnerErrorIsReturned) {
    fakeClock c;
    timedSink sink(c);
    sink.failAt = 2;
    PacedRtpSink pacer(sink, kRate, 5000, c.clock());
    EXPECT_TRUE(pacer.writeRtp(kPacket).ok());
    EXPECT_TRUE(pacer.writeRtp(kPacket).ok());
    auto st = pacer.writeRtp(kPacket);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text(), "track closed");
}

TEST(RtpPacer, ScreenRateFollowsThePeakRate) {
    EXPECT_EQ(screenPacingRate(0), 2'500'000u);
    EXPECT_EQ(screenPacingRate(3000), 2'500'000u);     // balance: the 20 Mbit/s floor
    EXPECT_EQ(screenPacingRate(12000), 6'000'000u);    // quality: 48 Mbit/s
}
