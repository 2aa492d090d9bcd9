/*
 * Turns FLV tag times into capture wall-clock times and RTP timestamp advances. captureEpochMs
 * unfolds the 31-bit tag milliseconds around the present. FrameClock::advance uses the tag gap
 * when it is plausible, or else the steady-clock arrival gap, and keeps the last tag and arrival
 * between calls.
 */
#include "media/frame_clock.h"

#include <algorithm>

namespace velkor::media {

namespace {

constexpr int64_t kTagSpan = int64_t(1) << 31;  // FLV keeps 31 bits of the milliseconds
constexpr uint32_t kTagMask = uint32_t(kTagSpan - 1);
constexpr uint32_t kLongestGapMs = 10'000;

}  // namespace

int64_t captureEpochMs(uint32_t tagMs, int64_t nowEpochMs) {
    const int64_t tag = tagMs & kTagMask;
    // For example, if now's low bits are 5 and the tag is 2^31-3, t lands almost a period ahead of
    // now, so the next line subtracts 2^31 and gives now-8.
    int64_t t = nowEpochMs - (nowEpochMs & kTagMask) + tag;  // same 31-bit period as now
    if (t - nowEpochMs > kTagSpan / 2) t -= kTagSpan;
    else if (nowEpochMs - t > kTagSpan / 2) t += kTagSpan;
    return t;
}

uint32_t FrameClock::advance(uint32_t tagMs, int64_t arrivalNs) {
    uint32_t ticks = 0;
    // Unsigned subtraction wraps and the mask keeps 31 bits, so a tag that goes back yields a huge
    // gap and falls to the arrival branch.
    const uint32_t gapMs = (tagMs - lastTag_) & kTagMask;
    if (first_) {
        ticks = 0;
    } else if (haveTag_ && gapMs >= 1 && gapMs <= kLongestGapMs) {
        ticks = gapMs * ticksPerMs_;
    } else {
        const int64_t arrivalGapNs = std::max<int64_t>(arrivalNs - lastArrivalNs_, 0);
        // A 33 ms arrival gap at 90 ticks/ms gives 2970 ticks; a zero or negative gap still gives
        // 1.
        ticks = uint32_t(std::max<int64_t>(1, arrivalGapNs * ticksPerMs_ / 1'000'000));
    }
    first_ = false;
    haveTag_ = true;
    lastTag_ = tagMs;
    lastArrivalNs_ = arrivalNs;
    return ticks;
}

}  // namespace velkor::media
