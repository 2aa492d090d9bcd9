#pragma once
// Spreads a frame's RTP packets out in time. A key frame is a hundred packets or more; written
// at once they reach the relay as one burst, its socket's receive buffer overflows and packets
// are lost. A token bucket: up to `burstBytes` leave at once (an ordinary frame is not delayed),
// beyond that packets leave at `bytesPerSecond`. The caller's thread waits (the pipeline's
// reader, idle between frames anyway); each wait is bounded by one packet's time.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/rtp_sink.h"

namespace velkor::media {

struct PacerClock {
    std::function<int64_t()> nowNs;
    std::function<void(int64_t untilNs)> sleepUntil;
};
PacerClock steadyPacerClock();

class PacedRtpSink final : public RtpSink {
public:
    PacedRtpSink(RtpSink& inner, uint64_t bytesPerSecond, size_t burstBytes, PacerClock clock = steadyPacerClock());
    Status writeRtp(std::span<const uint8_t> packet) override;
    uint64_t waits() const { return waits_; }

private:
    void refill(int64_t now);

    RtpSink& inner_;
    const double rate_;   // bytes per nanosecond
    const double burst_;  // bytes
    PacerClock clock_;
    double tokens_;
    int64_t last_;
    uint64_t waits_ = 0;
};

// The pacing rate of the screen video: 20 Mbit/s, or four times the preset's peak rate when
// that is higher.
uint64_t screenPacingRate(int maxrateKbps);
constexpr size_t kScreenPacingBurst = 24 * 1024;

}  // namespace velkor::media
