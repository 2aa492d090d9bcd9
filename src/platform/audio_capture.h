#pragma once
// The own capture of the system sound: a source of raw PCM frames that the audio path feeds
// into FFmpeg. The Linux backend records the PulseAudio monitor of the default sink
// (platform/linux/pulse).
//
// Lifecycle: an opener makes a capture (paused) -> start() -> read() in a polling loop ->
// stop() -> destroy. All calls come from the one thread that opened it.
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.h"

namespace velkor {

// Interleaved PCM as a capture device delivers it.
struct PcmLayout {
    uint32_t sampleRate = 0;
    uint16_t channels = 0;
    uint16_t blockAlign = 0;  // bytes per frame; 0 = derive from channels and bits
    uint16_t bitsPerSample = 0;
    bool isFloat = false;
};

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

// What the machine plays: `source` empty is the default output (on Linux the monitor of the
// default sink), else the capture source of that name. Fails with the step that failed; gives
// up early when `stop` is requested.
Result<std::unique_ptr<LoopbackCapture>> openLoopbackCapture(const std::string& source, std::stop_token stop);

}  // namespace velkor
