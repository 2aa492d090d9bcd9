// When a viewer's key-frame request restarts the encoder: only when the group's next key frame
// is further away than the measured start-up, never while starting, at most once per gap.
#include "media/key_frame_policy.h"

#include <gtest/gtest.h>

using namespace velkor::media;

namespace {
constexpr int64_t kMs = 1'000'000;
}

TEST(KeyFramePolicy, RestartsOnlyWhenItBringsTheKeyFrameSooner) {
    struct Case {
        const char* name;
        int64_t startupMs;       // the encoder's first frame this long after its start
        int framesAfterKey;      // frames sent since the last key frame (10 fps, a key every 10)
        int64_t sinceRestartMs;  // since the last restart (-1: none)
        bool restart;
    };
    const Case cases[] = {
        {"next key frame 800 ms away, start-up 300 ms", 300, 2, -1, true},
        {"next key frame 200 ms away, start-up 300 ms", 300, 8, -1, false},
        {"start-up as long as the wait", 300, 7, -1, false},
        {"a loaded machine: start-up 1.5 s", 1500, 0, -1, false},
        {"a restart 200 ms ago", 100, 2, 200, false},
        {"a restart 600 ms ago", 100, 2, 600, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeyFramePolicy p(10, 100 * kMs, 500 * kMs);
        int64_t now = 1000 * kMs;
        if (c.sinceRestartMs >= 0) {
            // An earlier request that restarted the encoder.
            p.encoderStarted(now);
            p.frameSent(now + 10 * kMs, true);
            now += 20 * kMs;
            for (int i = 0; i < 2; ++i) p.frameSent(now, false);
            ASSERT_TRUE(p.restartFor(now));
            now += c.sinceRestartMs * kMs;
        }
        p.encoderStarted(now);
        now += c.startupMs * kMs;
        p.frameSent(now, true);
        for (int i = 0; i < c.framesAfterKey; ++i) p.frameSent(now, false);
        EXPECT_EQ(p.restartFor(now), c.restart);
    }
}

TEST(KeyFramePolicy, NoRestartWhileTheEncoderStarts) {
    KeyFramePolicy p(30, 33 * kMs, 500 * kMs);
    EXPECT_FALSE(p.restartFor(0));  // nothing measured yet
    p.encoderStarted(0);
    EXPECT_FALSE(p.restartFor(100 * kMs));
    p.frameSent(200 * kMs, true);
    EXPECT_EQ(p.startupNs(), 200 * kMs);
    EXPECT_TRUE(p.restartFor(300 * kMs));  // 30 frames (990 ms) until the next key frame
    p.encoderStarted(300 * kMs);
    EXPECT_FALSE(p.restartFor(900 * kMs));  // the new encoder's first frame is a key frame
}

TEST(KeyFramePolicy, IdrSlicesMarkKeyFrames) {
    const std::vector<uint8_t> sps{0x67, 1}, pps{0x68, 1}, idr{0x65, 1}, slice{0x41, 1}, empty;
    EXPECT_TRUE(hasIdrSlice({sps, pps, idr}));
    EXPECT_FALSE(hasIdrSlice({slice}));
    EXPECT_FALSE(hasIdrSlice({empty, sps}));
}
