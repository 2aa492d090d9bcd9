/*
 * Derives the capture format and the H.264 encoder list from FFmpeg's listing output and stores
 * both per ffmpegProbes instance. Each getter computes once under its own once_flag, from an
 * environment override or from a probe run. Later calls only log and return the stored value. When
 * a check was given, the encoder computation also passes the list through selectUsableEncoders.
 * processProbes holds the process-wide instance with Linux rules, the real runner and the real
 * check.
 */
#include "media/ffmpeg_probe.h"

#include <chrono>

#include "core/process.h"
#include "core/strings.h"
#include "media/env_setting.h"

namespace velkor::media {

probeRules windowsProbeRules() { return {"gdigrab", {"h264_mf", "h264_nvenc", "h264_qsv", "h264_amf"}, "h264_mf"}; }

// VA-API is left out: it needs its own device and upload filter, so with the common argument
// list it never starts. libx264 is the software encoder that is always there.
probeRules linuxProbeRules() { return {"x11grab", {"h264_nvenc", "h264_qsv"}, "libx264"}; }

std::string captureFormatFromProbe(bool ranOk, const std::string& output, const probeRules& rules) {
    // Matching is a case-insensitive substring search over the whole listing; a failed run yields
    // the platform default.
    if (ranOk && toLower(output).find("ddagrab") != std::string::npos) return "ddagrab";
    return rules.captureDefault;
}

std::vector<std::string> encodersFromProbe(bool ranOk, const std::string& output, const probeRules& rules) {
    std::vector<std::string> list;
    if (ranOk) {
        std::string low = toLower(output);
        // Candidates are appended in rule order, not listing order, and a name counts wherever it
        // appears in the output.
        for (const auto& c : rules.encoderCandidates)
            if (low.find(c) != std::string::npos) list.push_back(c);
    }
    bool haveFallback = false;
    for (const auto& e : list) haveFallback = haveFallback || e == rules.encoderFallback;
    // With Linux rules, a listing that shows only h264_nvenc gives [h264_nvenc, libx264], and a
    // failed run gives [libx264].
    if (!haveFallback) list.push_back(rules.encoderFallback);
    return list;
}

probeRunner defaultProbeRunner() {
    return [](const std::string& exe, const std::vector<std::string>& args) -> std::optional<std::string> {
        std::vector<std::string> argv{exe};
        argv.insert(argv.end(), args.begin(), args.end());
        // A probe is a short listing; the limit only keeps a hung executable from blocking
        // every later pipeline start behind the run-once gate.
        auto r = runAndCapture(argv, std::chrono::seconds(30), true);
        // A start failure, a timeout and an unsuccessful exit all look the same to callers: no
        // output.
        if (!r || r->timedOut || !r->status.success()) return std::nullopt;
        return r->output;
    };
}

ffmpegProbes::ffmpegProbes(probeRules rules, probeRunner run, encoderCheck check)
    : rules_(std::move(rules)), run_(std::move(run)), check_(std::move(check)) {}

std::string ffmpegProbes::captureFormat(const std::string& exe, const LogSink& log) {
    std::call_once(captureOnce_, [&] {
        if (auto v = envSetting("VELKOR_CAPTURE_FMT")) {
            capture_ = *v;
            // Returning from the callable still marks the flag as done, so the override is never
            // read again.
            return;
        }
        auto out = run_(exe, {"-hide_banner", "-formats"});
        capture_ = captureFormatFromProbe(out.has_value(), out.value_or(""), rules_);
    });
    if (log) logLine(log, "[h264] capture format: " + capture_);
    return capture_;
}

std::vector<std::string> ffmpegProbes::encoders(const std::string& exe, const LogSink& log) {
    std::call_once(encodersOnce_, [&] {
        if (auto v = envSetting("VELKOR_H264_ENCODER")) {
            encoders_ = {*v};
            return;
        }
        auto out = run_(exe, {"-hide_banner", "-encoders"});
        encoders_ = encodersFromProbe(out.has_value(), out.value_or(""), rules_);
        // Without a check, the listed encoders are kept and encoderNotes_ stays empty.
        if (!check_) return;
        auto sel = selectUsableEncoders(exe, encoders_, rules_.encoderFallback, check_);
        encoders_ = std::move(sel.usable);
        encoderNotes_ = std::move(sel.dropped);
    });
    if (log) {
        for (const auto& note : encoderNotes_) logLine(log, note);
        logLine(log, "[h264] encoders: " + join(encoders_, ","));
    }
    return encoders_;
}

ffmpegProbes& processProbes() {
    static ffmpegProbes probes(linuxProbeRules(), defaultProbeRunner(), defaultEncoderCheck());
    return probes;
}

std::string detectCaptureFormat(const std::string& exe, const LogSink& log) {
    return processProbes().captureFormat(exe, log);
}

std::vector<std::string> detectEncoders(const std::string& exe, const LogSink& log) {
    return processProbes().encoders(exe, log);
}

}  // namespace velkor::media
