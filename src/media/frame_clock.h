#pragma once
// Times of the screen video's frames.
//
// FFmpeg keeps the capture device's timestamps ("-copyts"): x11grab stamps every picture with
// the wall clock at the moment it grabbed it, and each FLV tag keeps the low 31 bits of those
// milliseconds.
//
// RTP timestamps follow the capture times: a frame's timestamp is the previous frame's plus the
// time between their captures, at 90 kHz. A receiver paces its jitter buffer and playout by
// them; with a fixed step per frame, a capture that runs slower than its nominal rate (as on a
// loaded machine) looks to the receiver like a network delay growing with every frame.
// Where the tag times say nothing about the gap — the first frame of a new encoder, a time
// that repeats or goes back, a jump of more than 10 s — the gap between the frames' arrivals
// is used instead. Two frames never share a timestamp (the advance is at least one tick).
#include <cstdint>

namespace velkor::media {

// The wall-clock milliseconds whose low 31 bits are `tagMs`, nearest to `nowEpochMs` (a frame
// is read a few milliseconds after its capture).
int64_t captureEpochMs(uint32_t tagMs, int64_t nowEpochMs);

class FrameClock {
public:
    explicit FrameClock(uint32_t ticksPerMs = 90) : ticksPerMs_(ticksPerMs) {}
    // The next frame comes from a new encoder: its tag time does not follow the last one's.
    void encoderStarted() { haveTag_ = false; }
    // How far the RTP timestamp advances before the frame with tag time `tagMs` that arrived
    // at `arrivalNs` (steady clock): 0 for the very first frame.
    uint32_t advance(uint32_t tagMs, int64_t arrivalNs);

private:
    uint32_t ticksPerMs_;
    bool first_ = true;
    bool haveTag_ = false;
    uint32_t lastTag_ = 0;
    int64_t lastArrivalNs_ = 0;
};

}  // namespace velkor::media
