// RTP timestamps from capture times: each advance is the time between two captures, or the time
// between two arrivals where the tag times say nothing about it; wall-clock capture times are
// rebuilt from the 31 bits an FLV tag keeps.
#include "media/frame_clock.h"

#include <gtest/gtest.h>

#include <vector>

using namespace velkor::media;

namespace {

// Each test arrival time is multiplied by this, one million per millisecond, so advance() receives
// the arrival in nanoseconds.
constexpr int64_t kMs = 1'000'000;

// One frame as the clock sees it: its tag time in milliseconds, its arrival, and whether
// encoderStarted() is called just before it is advanced.
struct Frame {
    uint32_t tagMs;
    int64_t arrivalMs;
    bool newEncoder = false;
};

}  // namespace

TEST(FrameClock, AdvancesByTheTimeBetweenCaptures) {
    struct Case {
        const char* name;
        std::vector<Frame> frames;
        std::vector<uint32_t> advances;
    };
    // Advances are in 90 kHz ticks, 90 per millisecond. In the wrap case the 31-bit tag goes from
    // 0x7ffffff0 to 0x0c: 0x10 ticks to the wrap plus 0x0c after it gives 16 + 12 = 28 ms, so 28 *
    // 90.
    const std::vector<Case> cases{
        {"the first frame keeps the start", {{5000, 100}}, {0}},
        {"steady 15 fps", {{5000, 100}, {5067, 170}, {5133, 240}}, {0, 67 * 90, 66 * 90}},
        {"a slow capture keeps its real gaps", {{5000, 100}, {5100, 230}, {5250, 390}}, {0, 100 * 90, 150 * 90}},
        {"arrivals bunched up: the capture gaps count", {{5000, 100}, {5067, 200}, {5133, 201}}, {0, 67 * 90, 66 * 90}},
        {"the tag wraps after 31 bits", {{0x7ffffff0, 100}, {0x0000000c, 130}}, {0, 28 * 90}},
        {"a repeated tag time: the arrival gap", {{5000, 100}, {5000, 105}}, {0, 5 * 90}},
        {"a repeated tag at the same moment: one tick", {{5000, 100}, {5000, 100}}, {0, 1}},
        {"a tag going back: the arrival gap", {{5000, 100}, {4000, 150}}, {0, 50 * 90}},
        {"a jump beyond 10 s: the arrival gap", {{5000, 100}, {25000, 180}}, {0, 80 * 90}},
        {"a new encoder: the arrival gap, then its own captures",
         {{5000, 100}, {90, 1600, true}, {157, 1670}},
         {0, 1500 * 90, 67 * 90}},
    };
    for (const auto& c : cases) {
        // A fresh clock per case, so no previous frame or encoder start carries over between
        // cases.
        FrameClock clock;
        std::vector<uint32_t> got;
        for (const auto& f : c.frames) {
            if (f.newEncoder) clock.encoderStarted();
            // encoderStarted() must come before the advance of the frame it marks, so that frame's
            // advance falls back to the arrival gap.
            got.push_back(clock.advance(f.tagMs, f.arrivalMs * kMs));
        }
        EXPECT_EQ(got, c.advances) << c.name;
    }
}

TEST(FrameClock, CaptureTimeIsTheWallClockNearestToNow) {
    const int64_t now = 1'797'497'870'778;  // Dec 2026
    // Tags keep 31 bits, so a capture time is known only modulo 2^31 ms.
    const int64_t period = int64_t(1) << 31;
    // Masks a wall-clock time down to the bits a tag keeps.
    const auto low = [](int64_t t) { return uint32_t(t & (period - 1)); };
    struct Case {
        const char* name;
        int64_t capture, now;
    };
    const std::vector<Case> cases{
        {"captured 30 ms before", now - 30, now},
        {"captured in the same millisecond", now, now},
        {"a clock a little ahead", now + 3, now},
        {"captured before the 31 bits wrapped", now - (now % period) - 5, now - (now % period) + 20},
        {"read just before a wrap, captured after it", now - (now % period) + 2, now - (now % period) - 1},
    };
    // The rebuilt time must be the candidate nearest to now. In the wrap case the low bits are
    // period - 5, and the nearest candidate is the one 25 ms before now, not the one a whole
    // period later.
    for (const auto& c : cases) EXPECT_EQ(captureEpochMs(low(c.capture), c.now), c.capture) << c.name;
    // The high bit of a 32-bit tag is ignored.
    EXPECT_EQ(captureEpochMs(low(now) | 0x80000000u, now), now);
}
