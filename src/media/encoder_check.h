#pragma once
// Test-start of the H.264 encoders that FFmpeg lists. A build may list hardware encoders
// (h264_nvenc, h264_qsv, ...) on a machine without the hardware; such an encoder fails or hangs
// when a stream starts, which costs every session seconds before the software encoder runs.
// So each listed hardware encoder is tried once with a tiny real encode, and only those that
// finish it stay in the list.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"

namespace velkor::media {

// FFmpeg arguments (without the executable) of the tiny encode: two black 256x144 frames from
// the built-in colour source, nv12 as the screen pipeline hands them over, output discarded.
std::vector<std::string> encoderTestArgs(const std::string& encoder);

// Test-starts one encoder of the executable `exe`: success, or the cause it is unusable.
// Must return within a bounded time (the real check ends its child after a time limit).
using encoderCheck = std::function<Status(const std::string& exe, const std::string& encoder)>;

// The real check: runs `exe` with encoderTestArgs (argv only, own process group). A start
// failure, a non-zero exit status or no exit within `limit` (the group is then terminated and
// killed) makes the encoder unusable; the cause names the status and FFmpeg's first line.
inline constexpr std::chrono::milliseconds kEncoderCheckLimit{3500};
encoderCheck defaultEncoderCheck(std::chrono::milliseconds limit = kEncoderCheckLimit);

struct encoderSelection {
    std::vector<std::string> usable;   // the listed encoders that passed, in list order
    std::vector<std::string> dropped;  // log lines "[h264] encoder <name> unusable: <cause>"
};

// Runs `check` for every entry of `listed` other than `fallback`, all at the same time, and
// keeps the order of the list. The fallback is never checked and always stays.
encoderSelection selectUsableEncoders(const std::string& exe, const std::vector<std::string>& listed,
                                      const std::string& fallback, const encoderCheck& check);

}  // namespace velkor::media
