/*
 * Appends one space-separated line per traced frame to a file named by the environment. Each line
 * is flushed at once, so the record holds every frame written before the process ends.
 */
#include "media/frame_trace.h"

#include <chrono>

#include <fmt/format.h>

#include "media/env_setting.h"

namespace velkor::media {

int64_t epochNowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

std::unique_ptr<FrameTrace> FrameTrace::fromEnvironment() {
    auto path = envSetting("VELKOR_H264_TRACE");
    return path ? open(*path) : nullptr;
}

std::unique_ptr<FrameTrace> FrameTrace::open(const std::string& path) {
    // "a" appends; "e" is the glibc flag that opens the file close-on-exec, so child processes do
    // not inherit the descriptor.
    std::FILE* f = std::fopen(path.c_str(), "ae");
    if (!f) return nullptr;
    return std::unique_ptr<FrameTrace>(new FrameTrace(f));
}

void FrameTrace::frame(const TracedFrame& f) {
    fmt::print(file_.get(), "{} {} {} {} {} {}\n", f.captureEpochMs, f.readEpochUs, f.sentEpochUs, f.rtpTimestamp, f.bytes,
               f.keyFrame ? 1 : 0);
    std::fflush(file_.get());
}

}  // namespace velkor::media
