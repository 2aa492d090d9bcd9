#pragma once
// A record of every screen-video frame the agent sends, for the session benchmark's figures
// of where a frame's time goes. Written only when the environment variable VELKOR_H264_TRACE
// names a file; one line is appended per frame and flushed at once:
//   <capture ms> <read µs> <sent µs> <rtp timestamp> <bytes> <key 0|1>
// capture: when FFmpeg grabbed the picture (wall clock, ms since the epoch); read: when its
// last byte had arrived from FFmpeg; sent: when its last RTP packet had been handed to the
// WebRTC stack (both wall clock, µs since the epoch); the RTP timestamp as the packetiser set it.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace velkor::media {

struct TracedFrame {
    int64_t captureEpochMs = 0;
    int64_t readEpochUs = 0;
    int64_t sentEpochUs = 0;
    uint32_t rtpTimestamp = 0;
    size_t bytes = 0;
    bool keyFrame = false;
};

// Wall clock in µs since the epoch.
int64_t epochNowUs();

class FrameTrace {
public:
    // nullptr when VELKOR_H264_TRACE is unset, empty or cannot be opened for appending.
    static std::unique_ptr<FrameTrace> fromEnvironment();
    static std::unique_ptr<FrameTrace> open(const std::string& path);
    void frame(const TracedFrame& f);

private:
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    explicit FrameTrace(std::FILE* f) : file_(f) {}
    std::unique_ptr<std::FILE, Closer> file_;
};

}  // namespace velkor::media
