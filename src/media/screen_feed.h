#pragma once
// Capture on change for the screen video: pictures of one desktop rectangle, grabbed when the
// screen changed there (media/capture_schedule.h decides when), written whole as raw frames
// (32-bit "bgr0": bytes B, G, R, unused; rows packed) to the encoder's standard input.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <vector>

#include "core/error.h"
#include "platform/screen.h"

namespace velkor::media {

// FFmpeg's name of the pixel layout written.
inline constexpr const char* kFeedPixelFormat = "bgr0";
// An unchanged screen is grabbed again this often.
inline constexpr std::chrono::milliseconds kIdleRefresh{500};

class ScreenFeed {
public:
    using FrameWriter = std::function<Status(std::span<const uint8_t> frame)>;

    // Grabs at most `fps` pictures a second, and one every `idleRefresh` when nothing changes.
    ScreenFeed(std::unique_ptr<ScreenChangeCapture> capture, int fps,
               std::chrono::milliseconds idleRefresh = kIdleRefresh);
    displayBounds rect() const { return rect_; }
    int width() const { return rect_.Width; }
    int height() const { return rect_.Height; }

    // Grabs the first picture at once, then as scheduled, and writes each through `write`, until
    // `stop` is stopped (success) or a grab or a write fails (that error). Each call starts with
    // a fresh schedule (a new encoder gets its first picture at once). Stops within 50 ms of
    // `stop` unless a write blocks.
    Status run(std::stop_token stop, const FrameWriter& write);
    // Pictures written by all runs so far. Safe from any thread.
    uint64_t framesWritten() const { return frames_.load(); }
    // True once a grab has failed: the capture is unusable (a lost X connection, for one).
    bool broken() const { return broken_.load(); }

private:
    std::unique_ptr<ScreenChangeCapture> capture_;
    displayBounds rect_;
    int64_t minIntervalNs_, idleRefreshNs_;
    std::vector<uint8_t> packed_;  // a picture whose rows are not contiguous
    std::atomic<uint64_t> frames_{0};
    std::atomic<bool> broken_{false};
};

}  // namespace velkor::media
