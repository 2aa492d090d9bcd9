#pragma once
// The own capture of the system sound: a source of raw PCM frames that the capture-pipe path
// feeds into FFmpeg. On Linux it is the PulseAudio monitor of the default sink.
//
// Lifecycle: an opener makes a capture (paused) -> start() -> read() in a polling loop ->
// stop() -> destroy. All calls come from the one thread that opened it.
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "audio/mix_format.h"
#include "core/error.h"

namespace velkor::audio {

class LoopbackCapture {
public:
    virtual ~LoopbackCapture() = default;
    virtual PcmLayout layout() const = 0;
    // What is captured, for the log (e.g. the source name).
    virtual std::string describe() const = 0;
    virtual Status start() = 0;
    // Appends the next captured piece to `out` (silence as zero bytes of its full length) and
    // answers its size; 0 when nothing is waiting.
    virtual Result<size_t> read(std::vector<uint8_t>& out) = 0;
    virtual void stop() = 0;
};

using LoopbackCaptureOpener = std::function<Result<std::unique_ptr<LoopbackCapture>>(std::stop_token)>;

// PulseAudio: the monitor of the default sink, or the source named `source`.
LoopbackCaptureOpener pulseLoopbackOpener(std::string source = {});

}  // namespace velkor::audio
