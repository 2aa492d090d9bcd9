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
};

}  // namespace velkor
