#include "media/h264_pipeline.h"

#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>

#include "core/cancel.h"
#include "media/access_unit.h"
#include "media/byte_reader.h"
#include "media/env_setting.h"
#include "media/ffmpeg_locate.h"
#include "media/ffmpeg_probe.h"
#include "media/flv_h264.h"
#include "media/frame_clock.h"
#include "media/frame_trace.h"
#include "media/h264_args.h"
#include "media/h264_packetizer.h"
#include "media/key_frame_policy.h"
#include "media/rtp_pacer.h"

namespace velkor::media {

bool isContextCanceled(const Error& e) { return e.is(ErrorKind::canceled); }

namespace {

h264RunHooks commonHooks() {
    h264RunHooks h;
    h.findFFmpeg = [] { return findFFmpeg(); };
    h.captureFormat = [](const std::string& exe, const LogSink& log) { return detectCaptureFormat(exe, log); };
    h.encoders = [](const std::string& exe, const LogSink& log) { return detectEncoders(exe, log); };
    h.startChild = [](const std::string& exe, const std::vector<std::string>& args, std::stop_token stop,
                      const LogSink& log) {
        return ffmpegChild::start(exe, args, std::move(stop), log, "[h264]", {.pipeStdout = true});
    };
    const char* dda = std::getenv("VELKOR_USE_DDAGRAB");
    h.ddagrabRequested = dda && *dda;
    return h;
}

}  // namespace

h264RunHooks linuxH264Hooks() {
    h264RunHooks h = commonHooks();
    std::string display = x11DisplayName();
    h.buildArgs = [display](const h264Params& p, const std::string& enc, bool) {
        return buildX11H264Args(p, enc, p.DisplayName.empty() ? display : p.DisplayName);
    };
    h.ddagrabCapable = false;
    return h;
}

h264RunHooks windowsH264Hooks() {
    h264RunHooks h = commonHooks();
    h.buildArgs = [](const h264Params& p, const std::string& enc, bool dda) { return buildWindowsH264Args(p, enc, dda); };
    h.ddagrabCapable = true;
    return h;
}

Status startH264FFmpegToRTP(std::stop_token stop, RtpSink& sink, uint8_t payloadType, const LogSink& log,
                            const h264Params& params) {
    h264Params p = params;
    // VELKOR_H264_FPS (1..60) replaces the preset's capture rate: for measuring what a higher
    // rate costs and gains.
    if (auto v = envSetting("VELKOR_H264_FPS")) {
        const int fps = std::atoi(v->c_str());
        if (fps >= 1 && fps <= 60) p.FPS = fps;
    }
    return runH264Pipeline(std::move(stop), sink, payloadType, log, p, linuxH264Hooks());
}

namespace {

// Kills the child when no access unit has been sent for longer than the limit.
class stallWatchdog {
public:
    stallWatchdog(std::stop_token run, ffmpegChild& child, std::atomic<int64_t>& lastFrameNs, const h264RunHooks& hooks,
                  const LogSink& log)
        : thread_([run, &child, &lastFrameNs, &hooks, log](std::stop_token own) {
              for (;;) {
                  if (!sleepFor(own, hooks.watchdogPeriod)) return;
                  if (run.stop_requested()) return;
                  auto idle = std::chrono::nanoseconds(steadyNowNs() - lastFrameNs.load());
                  if (idle > hooks.stallLimit) {
                      logLine(log, "[h264] stall >5s without frames, restarting ffmpeg");
                      child.terminate();
                      return;
                  }
              }
          }) {}

private:
    std::jthread thread_;  // stopped and joined on destruction
};

void traceFrame(FrameTrace& trace, const std::vector<std::span<const uint8_t>>& units, uint32_t tagMs, int64_t readUs,
                uint32_t rtpTimestamp, bool key) {
    size_t bytes = 0;
    for (const auto& u : units) bytes += u.size();
    trace.frame({captureEpochMs(tagMs, readUs / 1000), readUs, epochNowUs(), rtpTimestamp, bytes, key});
}

}  // namespace

Status runH264Pipeline(std::stop_token stop, RtpSink& sink, uint8_t payloadType, const LogSink& log,
                       const h264Params& params, const h264RunHooks& hooks) {
    const int fps = effectiveFPS(params);
    h264Packetizer packetizer = h264Packetizer::withRandomStart(payloadType);
    std::atomic<int64_t> lastFrameNs{steadyNowNs()};
    PacedRtpSink paced(sink, screenPacing(params.MaxrateKbps, fps));
    accessUnitSender sender(packetizer, paced, frameStep(fps), lastFrameNs);
    FrameClock frameClock;
    const auto trace = FrameTrace::fromEnvironment();
    // The group of pictures is fps frames ("-g"); requests at most once per 500 ms.
    KeyFramePolicy keyFrames(fps, 1'000'000'000 / fps, 500'000'000);
    uint64_t keyRequestsSeen = sink.keyFrameRequests();
    int64_t lastKeyWaitLogNs = INT64_MIN / 2;

    auto exe = hooks.findFFmpeg();
    if (!exe) return wrap("ffmpeg не найден в PATH (нужен для H264 прототипа)", exe.error());

    const std::string captureFormat = hooks.captureFormat(*exe, log);
    const std::vector<std::string> encoders = hooks.encoders(*exe, log);

    bool tryDdagrab = hooks.ddagrabCapable && (hooks.ddagrabRequested || captureFormat == "ddagrab");
    if (params.CaptureAll || params.CaptureX < 0 || params.CaptureY < 0) tryDdagrab = false;

    std::optional<Error> lastErr;
    for (const auto& encoder : encoders) {
        logLine(log, "[h264] encoder selected: " + encoder);
        for (;;) {  // the same encoder again after an early desktop-duplication failure
            auto child = hooks.startChild(*exe, hooks.buildArgs(params, encoder, tryDdagrab), stop, log);
            if (!child && tryDdagrab && child.error().text().find("ddagrab") != std::string::npos) {
                logLine(log, "[h264] ddagrab not available, fallback to gdigrab");
                tryDdagrab = false;
                child = hooks.startChild(*exe, hooks.buildArgs(params, encoder, tryDdagrab), stop, log);
            }
            if (!child) {
                logLine(log, "[h264] encoder " + encoder + " failed to start: " + child.error().text());
                lastErr = child.error();
                break;
            }
            ffmpegChild& proc = **child;
            lastFrameNs.store(steadyNowNs());
            keyFrames.encoderStarted(steadyNowNs());
            frameClock.encoderStarted();
            bool restartForKeyFrame = false;
            const auto started = std::chrono::steady_clock::now();
            Status readSt;
            {
                stallWatchdog watchdog(stop, proc, lastFrameNs, hooks, log);
                fdReader reader(proc.stdoutFd());
                // Each frame is sent as soon as its last byte has arrived, stamped with its
                // capture time.
                FlvH264Reader flv([&](const std::vector<std::span<const uint8_t>>& units) -> Status {
                    const int64_t readUs = trace ? epochNowUs() : 0;
                    const uint32_t tagMs = flv.frameTimestampMs();
                    if (auto st = sender.sendFrame(units, frameClock.advance(tagMs, steadyNowNs())); !st) return st;
                    const int64_t now = steadyNowNs();
                    const bool key = hasIdrSlice(units);
                    if (trace) traceFrame(*trace, units, tagMs, readUs, packetizer.timestamp(), key);
                    keyFrames.frameSent(now, key);
                    if (const uint64_t requests = sink.keyFrameRequests(); requests != keyRequestsSeen) {
                        keyRequestsSeen = requests;
                        if (keyFrames.restartFor(now)) {
                            restartForKeyFrame = true;
                            return Error("restart for a key frame");
                        }
                        if (now - lastKeyWaitLogNs >= 1'000'000'000) {  // at most a line a second
                            lastKeyWaitLogNs = now;
                            logLine(log, "[h264] key frame requested by the viewer: the next one comes in " +
                                             std::to_string(keyFrames.nextKeyFrameInNs() / 1'000'000) + " ms");
                        }
                    }
                    return {};
                });
                readSt = readFlvAccessUnits(reader, flv);
                // A frame cut short by the end of the stream still goes out (a write error
                // there ends nothing more).
                (void)paced.flush();
                if (restartForKeyFrame) proc.terminate();
                proc.closeStdout();
                ExitStatus es = proc.wait();
                if (readSt && !es.success()) readSt = Error(es.describe());
            }
            if (restartForKeyFrame && !stop.stop_requested()) {
                logLine(log, "[h264] key frame requested by the viewer: encoder restarted (start-up " +
                                 std::to_string(keyFrames.startupNs() / 1'000'000) + " ms, next key frame was " +
                                 std::to_string(keyFrames.nextKeyFrameInNs() / 1'000'000) + " ms away)");
                continue;
            }
            const bool early = std::chrono::steady_clock::now() - started < hooks.ddagrabEarlyLimit;
            if (tryDdagrab && !readSt && early) {
                logLine(log, "[h264] ddagrab failed early, retry with gdigrab");
                tryDdagrab = false;
                continue;
            }
            if (readSt) {
                if (stop.stop_requested()) return Error(ErrorKind::canceled, kContextCanceled);
                logLine(log, "[h264] stream finished cleanly");
                return {};
            }
            logLine(log, "[h264] stream finished with error: " + readSt.error().text());
            if (log) logLine(log, "[h264] codec_failed:h264 err=" + readSt.error().text());
            lastErr = readSt.error();
            break;
        }
    }
    // Once the run was cancelled, say so, whichever encoder happened to be running.
    if (stop.stop_requested()) return Error(ErrorKind::canceled, kContextCanceled);
    if (lastErr) return *lastErr;
    return Error("h264: no encoder to try");
}

}  // namespace velkor::media
