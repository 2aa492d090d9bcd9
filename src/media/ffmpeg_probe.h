#pragma once
// FFmpeg capability probes: the screen-capture format and the H.264 encoders.
//
// Each probe runs at most once per process behind a run-once gate: the first caller runs it,
// concurrent callers wait and then read the stored value. The value (including the default
// after a failed run) lasts for the process's lifetime. The overrides VELKOR_CAPTURE_FMT and
// VELKOR_H264_ENCODER are read only during that single computation. Every call, first or
// cached, logs "[h264] capture format: <fmt>" / "[h264] encoders: a,b" when a sink is given.
//
// With an encoder check, the listed encoders other than the fallback are test-started during
// that computation and those that fail are left out; every call then also logs one
// "[h264] encoder <name> unusable: <cause>" line per left-out encoder, ahead of the list.
// The override VELKOR_H264_ENCODER is taken as it is, without a test-start.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "media/encoder_check.h"

namespace velkor::media {

// What one platform looks for in the probe output.
struct probeRules {
    std::string captureDefault;                 // "gdigrab" / "x11grab"
    std::vector<std::string> encoderCandidates; // tested in order, appended when listed
    std::string encoderFallback;                // always in the list: first when found, else last
};
probeRules windowsProbeRules();  // ddagrab/gdigrab; h264_mf, h264_nvenc, h264_qsv, h264_amf
probeRules linuxProbeRules();    // x11grab; h264_nvenc, h264_qsv, then libx264 as the fallback

// Pure rules, given whether the probe run succeeded and its merged output.
std::string captureFormatFromProbe(bool ranOk, const std::string& output, const probeRules& rules);
std::vector<std::string> encodersFromProbe(bool ranOk, const std::string& output, const probeRules& rules);

// Runs `exe` with the given arguments to completion; nullopt when it could not start or
// exited unsuccessfully, else stdout and stderr interleaved.
using probeRunner = std::function<std::optional<std::string>(const std::string& exe, const std::vector<std::string>& args)>;
probeRunner defaultProbeRunner();

// The two gated probes. The process uses one instance (processProbes()); tests make their own.
class ffmpegProbes {
public:
    // Without `check` the listed encoders are taken as they are.
    ffmpegProbes(probeRules rules, probeRunner run, encoderCheck check = {});
    std::string captureFormat(const std::string& exe, const LogSink& log);
    std::vector<std::string> encoders(const std::string& exe, const LogSink& log);

private:
    probeRules rules_;
    probeRunner run_;
    encoderCheck check_;
    std::once_flag captureOnce_, encodersOnce_;
    std::string capture_;
    std::vector<std::string> encoders_;
    std::vector<std::string> encoderNotes_;  // "[h264] encoder ... unusable: ..." lines
};

ffmpegProbes& processProbes();

std::string detectCaptureFormat(const std::string& exe, const LogSink& log = {});
std::vector<std::string> detectEncoders(const std::string& exe, const LogSink& log = {});

}  // namespace velkor::media
