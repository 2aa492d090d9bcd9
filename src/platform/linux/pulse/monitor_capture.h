#pragma once
// Captures what a PulseAudio sink plays, through its monitor source (by default the monitor of
// the server's default sink). The libpulse main loop runs on a dedicated thread of its own;
// callers take the captured bytes without blocking.
//
// Lifecycle: open() connects (no autospawn), resolves the source and its native sample format,
// and sets up a paused record stream -> start() lets data flow -> read() as often as wanted ->
// stop() ends the recording -> the destructor stops the main loop thread and releases every
// libpulse object.
// A missing server makes open() fail with "pulse: connect: <cause>".
#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.h"

namespace velkor::pulse {

// The captured frames: interleaved, little-endian.
struct CaptureLayout {
    uint32_t sampleRate = 0;
    uint16_t channels = 0;
    uint16_t bitsPerSample = 0;
    bool isFloat = false;
    uint16_t frameBytes = 0;
};

struct MonitorCaptureOptions {
    std::string source;  // empty: the monitor of the default sink
    std::string clientName = "velkor";
    std::chrono::milliseconds fragment{10};           // how often the server hands over data
    std::chrono::milliseconds setupTimeout{5000};    // connect, queries, stream start
};

class MonitorCapture {
public:
    // Fails with the step that failed ("pulse: connect: ...", "pulse: record stream: ...");
    // gives up early when `stop` is requested.
    static Result<std::unique_ptr<MonitorCapture>> open(const MonitorCaptureOptions& options, std::stop_token stop);
    ~MonitorCapture();
    MonitorCapture(const MonitorCapture&) = delete;
    MonitorCapture& operator=(const MonitorCapture&) = delete;

    const CaptureLayout& layout() const;
    const std::string& sourceName() const;

    // Appends the next piece the server delivered to `out` and answers its size (0: nothing
    // waiting). A hole in the stream (the server had no data for that span) is appended as zero
    // bytes of its full length, so the timing holds. An error once the stream or connection failed.
    Result<size_t> read(std::vector<uint8_t>& out);

    // Lets the server deliver data (the stream is opened paused, so nothing piles up before
    // the consumer is ready).
    Status start();

    // Ends the recording; later reads answer 0.
    void stop();

    struct Impl;

private:
    explicit MonitorCapture(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace velkor::pulse
