#pragma once
// Where media pipelines deliver finished RTP packets (one whole packet per call).
// Implemented by the WebRTC layer's local tracks, and by tests and benchmarks.
#include <cstdint>
#include <span>

#include "core/error.h"

namespace velkor {

class RtpSink {
public:
    virtual ~RtpSink() = default;
    // Called from the pipeline's own thread; must not block for long. An error ends the run.
    virtual Status writeRtp(std::span<const uint8_t> packet) = 0;
    // How many times the receiver has asked for a key frame (a picture that decodes without the
    // earlier ones, after a loss that retransmission did not repair). Grows only; a producer
    // compares it with the count it last saw. Sinks without a receiver answer 0.
    virtual uint64_t keyFrameRequests() const { return 0; }
};

}  // namespace velkor
