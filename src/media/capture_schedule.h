#pragma once
// When the capture on change grabs the next picture.
//
// A change is grabbed at once, but never sooner than `minInterval` after the previous grab (the
// preset's frame rate is the ceiling); changes seen while a grab waits for its turn are taken
// by that one grab. An unchanged screen is grabbed again every `idleRefresh`, so the encoder
// keeps producing pictures (its stall watchdog, key frames for a receiver that lost one) at a
// small fraction of the full rate. The first picture is grabbed at once.
//
// Pure: times are steady-clock nanoseconds handed in by the caller.
#include <cstdint>

namespace velkor::media {

enum class GrabReason { none, first, change, refresh };

class CaptureSchedule {
public:
    CaptureSchedule(int64_t minIntervalNs, int64_t idleRefreshNs);
    // A change was seen (several before a grab count as one).
    void changed() { pending_ = true; }
    // Whether a grab is due at `now`, and why.
    GrabReason due(int64_t now) const;
    // When due() next becomes true if nothing else changes (0: at once).
    int64_t nextDueNs() const;
    // A picture was grabbed at `now`: every change seen so far is in it.
    void grabbed(int64_t now);
    bool changePending() const { return pending_; }

private:
    int64_t minInterval_, idleRefresh_;
    bool grabbedOnce_ = false;
    bool pending_ = false;
    int64_t lastGrab_ = 0;
};

}  // namespace velkor::media
