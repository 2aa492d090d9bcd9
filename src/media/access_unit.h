#pragma once
// Groups NAL units into access units at access-unit delimiters, and sends each finished unit
// through the packetiser to the RTP sink. A reader that knows where each frame ends (the FLV
// reader) hands whole units to sendAccessUnit instead.
//
// Units before the first delimiter form the first access unit. A delimiter ends the pending
// unit (it is not sent itself); the pending unit is then packetised, written to the sink
// (stopping at the first write error), the timestamp advances by the frame step, and the
// last-frame time (read by the stall watchdog) is set to now.
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "core/error.h"
#include "core/rtp_sink.h"
#include "media/h264_packetizer.h"

namespace velkor::media {

// Nanoseconds of the steady clock, for the shared last-frame time.
int64_t steadyNowNs();

class accessUnitSender {
public:
    accessUnitSender(h264Packetizer& packetizer, RtpSink& sink, uint32_t frameStep, std::atomic<int64_t>& lastFrameNs);
    // One NAL unit from the reader; an error is the sink's write error.
    Status onNalu(std::span<const uint8_t> nalu);
    // Sends whatever access unit is pending.
    Status flush();
    // Sends one complete access unit at once (a reader that knows where frames end); the
    // timestamp then advances by the frame step.
    Status sendAccessUnit(const std::vector<std::span<const uint8_t>>& nalus);
    // Advances the timestamp by `timestampAdvance` and sends one complete access unit with it
    // (timestamps that follow the capture times; media/frame_clock.h).
    Status sendFrame(const std::vector<std::span<const uint8_t>>& nalus, uint32_t timestampAdvance);
    size_t pendingUnits() const { return pending_.size(); }
    uint64_t accessUnitsSent() const { return sent_; }

private:
    Status send(const std::vector<std::span<const uint8_t>>& nalus);

    h264Packetizer& packetizer_;
    RtpSink& sink_;
    uint32_t step_;
    std::atomic<int64_t>& lastFrameNs_;
    std::vector<std::vector<uint8_t>> pending_;
    std::vector<std::span<const uint8_t>> views_;
    uint64_t sent_ = 0;
};

}  // namespace velkor::media
