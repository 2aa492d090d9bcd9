#pragma once
// Spreads a frame's RTP packets out in time. A key frame is a hundred packets or more; written
// at once they reach the relay as one burst, its socket's receive buffer overflows and packets
// are lost.
//
// The pacer holds a frame's packets until its last one (the marker bit, or the first packet of
// the next frame) and then sends them: up to `burstBytes` at once (an ordinary frame is not
// delayed), the rest evenly at `minBytesPerSecond`, or faster when that is needed to have the
// whole frame out within `frameBudgetNs` (a part of the frame interval). A frame therefore never
// holds back the next one, however large it is. The caller's thread waits (the pipeline's
// reader, idle between frames anyway); each wait is bounded by one packet's time.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/rtp_sink.h"

namespace velkor::media {

struct PacerClock {
    std::function<int64_t()> nowNs;
    std::function<void(int64_t untilNs)> sleepUntil;
};
PacerClock steadyPacerClock();

struct PacingSettings {
    uint64_t minBytesPerSecond = 0;
    size_t burstBytes = 0;
    int64_t frameBudgetNs = 0;  // 0: no deadline, the minimum rate only
};

class PacedRtpSink final : public RtpSink {
public:
    PacedRtpSink(RtpSink& inner, PacingSettings settings, PacerClock clock = steadyPacerClock());
    // Holds the packet; sends the frame when this is its last packet. The error is the inner
    // sink's first write error (the rest of that frame is not sent).
    Status writeRtp(std::span<const uint8_t> packet) override;
    // Sends a frame still held (a stream that ended inside a frame).
    Status flush();
    uint64_t keyFrameRequests() const override { return inner_.keyFrameRequests(); }
    uint64_t waits() const { return waits_; }
    uint64_t framesSent() const { return frames_; }

private:
    Status sendHeld();
    void refill(int64_t now);

    RtpSink& inner_;
    const PacingSettings settings_;
    PacerClock clock_;
    double rate_;         // bytes per nanosecond of the frame being sent
    const double burst_;  // bytes
    double tokens_;
    int64_t last_;
    std::vector<uint8_t> held_;       // the held packets, back to back
    std::vector<size_t> heldSizes_;   // their sizes
    uint32_t heldTimestamp_ = 0;
    uint64_t waits_ = 0, frames_ = 0;
};

// The minimum pacing rate of the screen video: 20 Mbit/s, or four times the preset's peak rate
// when that is higher.
uint64_t screenPacingRate(int maxrateKbps);
constexpr size_t kScreenPacingBurst = 24 * 1024;
// A frame's packets have all left within half its frame interval.
PacingSettings screenPacing(int maxrateKbps, int fps);

}  // namespace velkor::media
