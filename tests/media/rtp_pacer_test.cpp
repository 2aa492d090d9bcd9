// The packet pacer on a simulated clock: a frame is held until its last packet, then up to the
// burst leaves at once and the rest evenly, at the minimum rate or faster when the frame would
// otherwise miss its budget; idle time refills only up to the burst; late wake-ups are made up.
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
    std::vector<uint16_t> seqs;
    int failAt = -1;
    explicit timedSink(fakeClock& c) : clock(c) {}
    Status writeRtp(std::span<const uint8_t> p) override {
        if (int(at.size()) == failAt) return Error("track closed");
        at.push_back(clock.now);
        seqs.push_back(uint16_t((p[2] << 8) | p[3]));
        return {};
    }
};

constexpr int64_t kMs = 1'000'000;
constexpr uint64_t kRate = 1'000'000;  // 1000-byte packets: one per millisecond

std::vector<uint8_t> rtp(uint32_t ts, uint16_t seq, bool marker, size_t size = 1000) {
    std::vector<uint8_t> p(size, 0);
    p[0] = 0x80;
    p[1] = uint8_t(96 | (marker ? 0x80 : 0));
    p[2] = uint8_t(seq >> 8), p[3] = uint8_t(seq);
    p[4] = uint8_t(ts >> 24), p[5] = uint8_t(ts >> 16), p[6] = uint8_t(ts >> 8), p[7] = uint8_t(ts);
    return p;
}

// Writes one frame of `packets` 1000-byte packets, the last one marked.
Status writeFrame(PacedRtpSink& pacer, uint32_t ts, int packets, uint16_t& seq) {
    for (int i = 0; i < packets; ++i)
        if (auto st = pacer.writeRtp(rtp(ts, seq++, i == packets - 1)); !st) return st;
    return {};
}

}  // namespace

TEST(RtpPacer, FramesLeaveWithinTheirBudget) {
    struct Case {
        const char* name;
        int packets;
        size_t burst;
        int64_t budget;
        int atOnce;         // packets sent at the frame's first instant
        int64_t lastByNs;   // when the last packet has left (from the frame's start), ±2 µs
    };
    const Case cases[] = {
        // An ordinary frame: within the burst, no wait.
        {"small frame at once", 4, 5000, 50 * kMs, 4, 0},
        // The minimum rate already meets the budget: one packet per millisecond after the burst.
        {"minimum rate", 20, 5000, 50 * kMs, 5, 15 * kMs},
        // A key frame that the minimum rate would spread over 95 ms: faster, done in 30 ms.
        {"large frame raised to the budget", 100, 5000, 30 * kMs, 5, 30 * kMs},
        // No budget: the minimum rate only.
        {"no budget", 30, 5000, 0, 5, 25 * kMs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakeClock clk;
        timedSink sink(clk);
        PacedRtpSink pacer(sink, {kRate, c.burst, c.budget}, clk.clock());
        const int64_t t0 = clk.now;
        uint16_t seq = 1;
        ASSERT_TRUE(writeFrame(pacer, 3000, c.packets, seq).ok());
        ASSERT_EQ(sink.at.size(), size_t(c.packets));
        for (int i = 0; i < c.packets; ++i) EXPECT_EQ(sink.seqs[i], i + 1) << "order " << i;
        int atOnce = 0;
        for (int64_t t : sink.at) atOnce += t == t0;
        EXPECT_EQ(atOnce, c.atOnce);
        EXPECT_NEAR(double(sink.at.back() - t0), double(c.lastByNs), 2000.0);
        // Evenly spread: no two gaps after the burst differ by more than a microsecond.
        for (size_t i = c.atOnce + 1; i < sink.at.size(); ++i)
            EXPECT_NEAR(double(sink.at[i] - sink.at[i - 1]), double(sink.at[c.atOnce] - sink.at[c.atOnce - 1]), 1000.0)
                << i;
    }
}

TEST(RtpPacer, AFrameIsHeldUntilItsLastPacket) {
    fakeClock clk;
    timedSink sink(clk);
    PacedRtpSink pacer(sink, {kRate, 50'000, 0}, clk.clock());
    ASSERT_TRUE(pacer.writeRtp(rtp(100, 1, false)).ok());
    ASSERT_TRUE(pacer.writeRtp(rtp(100, 2, false)).ok());
    EXPECT_TRUE(sink.at.empty());
    ASSERT_TRUE(pacer.writeRtp(rtp(100, 3, true)).ok());
    EXPECT_EQ(sink.seqs, (std::vector<uint16_t>{1, 2, 3}));

    // A frame whose marker never came goes out when the next frame begins...
    ASSERT_TRUE(pacer.writeRtp(rtp(200, 4, false)).ok());
    ASSERT_TRUE(pacer.writeRtp(rtp(300, 5, false)).ok());
    EXPECT_EQ(sink.seqs, (std::vector<uint16_t>{1, 2, 3, 4}));
    // ...or when the stream ends.
    ASSERT_TRUE(pacer.flush().ok());
    EXPECT_EQ(sink.seqs, (std::vector<uint16_t>{1, 2, 3, 4, 5}));
    ASSERT_TRUE(pacer.flush().ok());
    EXPECT_EQ(sink.seqs.size(), 5u);
    EXPECT_EQ(pacer.framesSent(), 3u);
}

TEST(RtpPacer, IdleTimeRefillsOnlyUpToTheBurst) {
    fakeClock clk;
    timedSink sink(clk);
    PacedRtpSink pacer(sink, {kRate, 3000, 0}, clk.clock());
    uint16_t seq = 1;
    ASSERT_TRUE(writeFrame(pacer, 0, 3, seq).ok());
    clk.now += 1000 * kMs;  // a second between frames
    const int64_t t1 = clk.now;
    ASSERT_TRUE(writeFrame(pacer, 3000, 6, seq).ok());
    // Three at once (not a thousand), then one per millisecond.
    EXPECT_EQ(sink.at[3], t1);
    EXPECT_EQ(sink.at[5], t1);
    EXPECT_NEAR(double(sink.at[6] - t1), double(kMs), 2.0);
    EXPECT_NEAR(double(sink.at[8] - t1), double(3 * kMs), 2.0);
}

TEST(RtpPacer, LateWakeUpsAreMadeUpWithoutExceedingTheBurst) {
    fakeClock clk;
    clk.oversleep = 3 * kMs;  // every sleep ends 3 ms late
    timedSink sink(clk);
    PacedRtpSink pacer(sink, {kRate, 5000, 0}, clk.clock());
    const int64_t t0 = clk.now;
    uint16_t seq = 1;
    ASSERT_TRUE(writeFrame(pacer, 0, 45, seq).ok());
    // On average still the rate: 40 packets beyond the burst take about 40 ms, not 40 x 4 ms.
    EXPECT_LT(sink.at.back() - t0, 46 * kMs);
    // Never more than the burst (5 packets) at the same instant.
    for (size_t i = 5; i < sink.at.size(); ++i) EXPECT_LT(sink.at[i - 5], sink.at[i]) << i;
}

TEST(RtpPacer, InnerErrorEndsTheFrame) {
    fakeClock clk;
    timedSink sink(clk);
    sink.failAt = 2;
    PacedRtpSink pacer(sink, {kRate, 5000, 0}, clk.clock());
    uint16_t seq = 1;
    auto st = writeFrame(pacer, 0, 5, seq);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text(), "track closed");
    EXPECT_EQ(sink.at.size(), 2u);  // nothing after the failed packet
    // The next frame starts afresh.
    sink.failAt = -1;
    ASSERT_TRUE(writeFrame(pacer, 3000, 2, seq).ok());
    EXPECT_EQ(sink.seqs.back(), 7);
    EXPECT_EQ(sink.seqs.size(), 4u);
}

TEST(RtpPacer, ScreenPacingFollowsThePeakRateAndTheFrameInterval) {
    EXPECT_EQ(screenPacingRate(0), 2'500'000u);
    EXPECT_EQ(screenPacingRate(3000), 2'500'000u);   // balance: the 20 Mbit/s floor
    EXPECT_EQ(screenPacingRate(12000), 6'000'000u);  // quality: 48 Mbit/s
    const PacingSettings balance = screenPacing(3000, 15);
    EXPECT_EQ(balance.minBytesPerSecond, 2'500'000u);
    EXPECT_EQ(balance.burstBytes, kScreenPacingBurst);
    EXPECT_EQ(balance.frameBudgetNs, 33'333'333);  // half of 1/15 s
    EXPECT_EQ(screenPacing(12000, 30).frameBudgetNs, 16'666'666);
    EXPECT_EQ(screenPacing(900, 0).frameBudgetNs, 500'000'000);
}
