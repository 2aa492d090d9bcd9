/*
 * Runs the screen-video pipeline: it finds FFmpeg, probes the capture format and encoders, then
 * tries each encoder in turn, starting an FFmpeg child whose FLV output is split into access units
 * and sent through a paced RTP sink. Every platform step comes from the hooks. The Linux hooks add
 * an own on-change capture, whose pictures a feedWriter thread pushes into FFmpeg's standard
 * input, while a stallWatchdog thread kills a child that stops producing frames. The packetiser,
 * frame clock, key-frame policy and lastFrameNs are shared by every child of a run. An inner loop
 * restarts the same encoder after a feed failure, a key-frame restart or an early ddagrab failure;
 * other failures move on to the next encoder.
 */
#include "media/h264_pipeline.h"

#include <atomic>
#include <cstdlib>
#include <optional>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/broken_pipe_guard.h"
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
#include "platform/screen.h"

namespace velkor::media {

// Only the error kind is checked, not the text, so any canceled-kind error matches.
bool isContextCanceled(const Error& e) { return e.is(ErrorKind::canceled); }

namespace {

// Hooks both platforms share: the probes, a child with only standard output piped, and the ddagrab
// request read from the environment once, when the hooks are built.
h264RunHooks commonHooks() {
    h264RunHooks h;
    h.findFFmpeg = [] { return findFFmpeg(); };
    h.captureFormat = [](const std::string& exe, const LogSink& log) { return detectCaptureFormat(exe, log); };
    h.encoders = [](const std::string& exe, const LogSink& log) { return detectEncoders(exe, log); };
    h.startChild = [](const std::string& exe, const std::vector<std::string>& args, std::stop_token stop,
                      const LogSink& log) {
        return ffmpegChild::start(exe, args, std::move(stop), log, "[h264]", {.pipeStdout = true});
    };
    // Set and non-empty counts as requested, so any value, even "0", turns it on.
    const char* dda = std::getenv("VELKOR_USE_DDAGRAB");
    h.ddagrabRequested = dda && *dda;
    return h;
}

}  // namespace

h264RunHooks linuxH264Hooks() {
    h264RunHooks h = commonHooks();
    // The display name is read once here and captured by value; a non-empty params.DisplayName
    // overrides it on each call.
    std::string display = x11DisplayName();
    // The third argument (try ddagrab) is ignored here.
    h.buildArgs = [display](const h264Params& p, const std::string& enc, bool) {
        return buildX11H264Args(p, enc, p.DisplayName.empty() ? display : p.DisplayName);
    };
    h.ddagrabCapable = false;
    // Read once when the hooks are made, so changing the variable later does not affect these
    // hooks.
    const bool x11grabAsked = envSetting("VELKOR_H264_CAPTURE").value_or("") == "x11grab";
    h.openFeed = [display, x11grabAsked](const h264Params& p) -> Result<std::unique_ptr<ScreenFeed>> {
        // This error text is what the run logs as the reason FFmpeg captures itself.
        if (x11grabAsked) return Error("VELKOR_H264_CAPTURE=x11grab");
        displayBounds rect;  // no area: the whole screen, as x11grab without a size
        // A rectangle is used only when both sides are positive and CaptureAll is off; e.g.
        // CaptureW 0 keeps the whole screen even when X and Y are set.
        if (!p.CaptureAll && p.CaptureW > 0 && p.CaptureH > 0) rect = {p.CaptureX, p.CaptureY, p.CaptureW, p.CaptureH};
        auto capture = openScreenChangeCapture(p.DisplayName.empty() ? display : p.DisplayName, rect);
        if (!capture) return capture.error();
        // The feed runs at the same effective rate that the encoder's argument list uses.
        return std::make_unique<ScreenFeed>(std::move(*capture), effectiveFPS(p));
    };
    h.buildFeedArgs = [](const h264Params& p, const std::string& enc, const ScreenFeed& feed) {
        // Width and height come from the opened feed, not from params, so FFmpeg's raw input size
        // matches the pictures actually written.
        return buildX11RawH264Args(p, enc, feed.width(), feed.height(), kFeedPixelFormat);
    };
    h.startFeedChild = [](const std::string& exe, const std::vector<std::string>& args, std::stop_token stop,
                          const LogSink& log) {
        // Standard input is piped as well, for the feedWriter.
        return ffmpegChild::start(exe, args, std::move(stop), log, "[h264]",
                                  {.pipeStdin = true, .pipeStdout = true});
    };
    return h;
}

h264RunHooks windowsH264Hooks() {
    h264RunHooks h = commonHooks();
    // There is no openFeed here, so with these hooks FFmpeg always captures.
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
        // atoi yields 0 for non-numeric text, which fails the range check; e.g. "90" or "abc" keep
        // the preset's rate.
        const int fps = std::atoi(v->c_str());
        if (fps >= 1 && fps <= 60) p.FPS = fps;
    }
    return runH264Pipeline(std::move(stop), sink, payloadType, log, p, linuxH264Hooks());
}

namespace {

// Kills the child when no access unit has been sent for longer than the limit.
class stallWatchdog {
public:
    // The thread holds the child, lastFrameNs and hooks by reference, so the watchdog must go
    // before any of them; in the run it lives in a block that ends before the child does. With the
    // default 5 s period and limit, a silent child is killed at the first check that finds it idle
    // for over 5 s, which is between 5 and 10 s after its last frame.
    stallWatchdog(std::stop_token run, ffmpegChild& child, std::atomic<int64_t>& lastFrameNs, const h264RunHooks& hooks,
                  const LogSink& log)
        : thread_([run, &child, &lastFrameNs, &hooks, log](std::stop_token own) {
              for (;;) {
                  // Leaves when sleepFor returns false for its own token; the run's token is
                  // checked separately, so a cancelled run is never reported as a stall.
                  if (!sleepFor(own, hooks.watchdogPeriod)) return;
                  if (run.stop_requested()) return;
                  auto idle = std::chrono::nanoseconds(steadyNowNs() - lastFrameNs.load());
                  if (idle > hooks.stallLimit) {
                      logLine(log, "[h264] stall >5s without frames, restarting ffmpeg");
                      // At most one kill per watchdog: the thread returns right after, and the run
                      // then sees the child's output end.
                      child.terminate();
                      return;
                  }
              }
          }) {}

private:
    std::jthread thread_;  // stopped and joined on destruction
};

// Writes the feed's pictures into the child's standard input on a thread of its own until
// stopped (destruction) or the feed fails. A failed grab ends the child, so the run notices at
// once; a failed write means the child has ended anyway.
class feedWriter {
public:
    feedWriter(ScreenFeed& feed, ffmpegChild& child)
        : thread_([this, &feed, &child](std::stop_token stop) {
              BrokenPipeGuard noBrokenPipeSignal;
              auto st = feed.run(stop, [&child](std::span<const uint8_t> frame) { return child.writeStdin(frame); });
              // Errors after a stop request are dropped, since a stop from stop() or from
              // destruction is not a failure.
              if (!st && !stop.stop_requested()) {
                  std::lock_guard lk(mu_);
                  error_ = st.error();
                  // Only a broken feed counts as a grab failure; a write failure alone means the
                  // child ended, which the run sees through its output.
                  grabFailed_ = feed.broken();
                  // Killing the child ends its output, so the read in the run returns and the run
                  // can switch to x11grab.
                  if (grabFailed_) child.terminate();
              }
          }) {}
    // Stops the feed and waits for its thread (a blocked write ends with the child).
    void stop() {
        thread_.request_stop();
        // The joinable check makes a second call do nothing instead of throwing.
        if (thread_.joinable()) thread_.join();
    }
    // The capture failed (not just a write into an ended child): its error.
    std::optional<Error> grabError() {
        std::lock_guard lk(mu_);
        // error_ is copied under the lock because the writer thread sets it.
        return grabFailed_ ? error_ : std::nullopt;
    }

private:
    std::mutex mu_;
    std::optional<Error> error_;
    bool grabFailed_ = false;
    std::jthread thread_;  // last: stopped and joined before the members above go
};

void traceFrame(FrameTrace& trace, const std::vector<std::span<const uint8_t>>& units, uint32_t tagMs, int64_t readUs,
                uint32_t rtpTimestamp, bool key) {
    size_t bytes = 0;
    // Total payload bytes of the frame's units before packetising.
    for (const auto& u : units) bytes += u.size();
    // readUs is in microseconds and is passed to captureEpochMs in milliseconds, alongside the FLV
    // tag time.
    trace.frame({captureEpochMs(tagMs, readUs / 1000), readUs, epochNowUs(), rtpTimestamp, bytes, key});
}

}  // namespace

Status runH264Pipeline(std::stop_token stop, RtpSink& sink, uint8_t payloadType, const LogSink& log,
                       const h264Params& params, const h264RunHooks& hooks) {
    const int fps = effectiveFPS(params);
    h264Packetizer packetizer = h264Packetizer::withRandomStart(payloadType);
    // Starts at now so the first child's watchdog does not count the time spent before it; it is
    // also reset at each child's start.
    std::atomic<int64_t> lastFrameNs{steadyNowNs()};
    PacedRtpSink paced(sink, screenPacing(params.MaxrateKbps, fps));
    // The stall watchdog reads only lastFrameNs, which the sender is given here.
    accessUnitSender sender(packetizer, paced, frameStep(fps), lastFrameNs);
    FrameClock frameClock;
    const auto trace = FrameTrace::fromEnvironment();
    // The group of pictures is fps frames ("-g"); requests at most once per 500 ms.
    KeyFramePolicy keyFrames(fps, 1'000'000'000 / fps, 500'000'000);
    // Snapshot of the sink's counter, so requests made before this run trigger nothing; only a
    // later change is acted on.
    uint64_t keyRequestsSeen = sink.keyFrameRequests();
    // Far in the past, but halved so that now - lastKeyWaitLogNs cannot overflow, and the first
    // wait is logged.
    int64_t lastKeyWaitLogNs = INT64_MIN / 2;

    auto exe = hooks.findFFmpeg();
    // Without FFmpeg nothing can run: the locator's error is wrapped and returned before any
    // probe.
    if (!exe) return wrap("ffmpeg не найден в PATH (нужен для H264 прототипа)", exe.error());

    const std::string captureFormat = hooks.captureFormat(*exe, log);
    const std::vector<std::string> encoders = hooks.encoders(*exe, log);

    // ddagrab is tried only on a capable platform, and only when the environment asks for it or
    // the probe reports it.
    bool tryDdagrab = hooks.ddagrabCapable && (hooks.ddagrabRequested || captureFormat == "ddagrab");
    // A full-desktop capture or a negative origin rules it out, so such runs use the other source
    // from the start.
    if (params.CaptureAll || params.CaptureX < 0 || params.CaptureY < 0) tryDdagrab = false;

    std::unique_ptr<ScreenFeed> feed;
    // The feed is opened once per run and kept across encoders and restarts until it fails;
    // DrawMouse skips it and leaves the capture to x11grab.
    if (hooks.openFeed) {
        if (params.DrawMouse) {
            logLine(log, "[h264] capture: x11grab (the pointer is drawn into the picture)");
        } else if (auto opened = hooks.openFeed(params); !opened) {
            logLine(log, "[h264] capture: x11grab (" + opened.error().text() + ")");
        } else {
            feed = std::move(*opened);
            logLine(log, fmt::format("[h264] capture: on change, {}x{} at {},{}", feed->width(), feed->height(),
                                     feed->rect().X, feed->rect().Y));
        }
    }
    // Chooses at each call: the feed's argument list while a feed is open, otherwise the grab
    // argument list with the current tryDdagrab, so resetting either changes the next start.
    auto startChild = [&](const std::string& encoder) {
        if (feed) return hooks.startFeedChild(*exe, hooks.buildFeedArgs(params, encoder, *feed), stop, log);
        return hooks.startChild(*exe, hooks.buildArgs(params, encoder, tryDdagrab), stop, log);
    };

    std::optional<Error> lastErr;
    for (const auto& encoder : encoders) {
        logLine(log, "[h264] encoder selected: " + encoder);
        for (;;) {  // the same encoder again after an early desktop-duplication failure
            auto child = startChild(encoder);
            // A start failure whose text mentions ddagrab gets one immediate retry without it, and
            // tryDdagrab stays off for the rest of the run.
            if (!child && tryDdagrab && child.error().text().find("ddagrab") != std::string::npos) {
                logLine(log, "[h264] ddagrab not available, fallback to gdigrab");
                tryDdagrab = false;
                child = startChild(encoder);
            }
            if (!child) {
                logLine(log, "[h264] encoder " + encoder + " failed to start: " + child.error().text());
                lastErr = child.error();
                // A start failure moves on to the next encoder.
                break;
            }
            ffmpegChild& proc = **child;
            // Reset so that the new child's start-up is not counted as idle time left over from
            // the previous child.
            lastFrameNs.store(steadyNowNs());
            // The key-frame policy and the frame clock both start over for each new child.
            keyFrames.encoderStarted(steadyNowNs());
            frameClock.encoderStarted();
            bool restartForKeyFrame = false;
            const auto started = std::chrono::steady_clock::now();
            Status readSt;
            std::optional<Error> feedError;
            {
                // Built first in the block, so it is destroyed last, after the reader and the
                // writer; it stays active through the whole read and the wait.
                stallWatchdog watchdog(stop, proc, lastFrameNs, hooks, log);
                std::optional<feedWriter> feeding;
                // Only while a feed is open; emplace starts the writer thread at once.
                if (feed) feeding.emplace(*feed, proc);
                fdReader reader(proc.stdoutFd());
                // Each frame is sent as soon as its last byte has arrived, stamped with its
                // capture time.
                FlvH264Reader flv([&](const std::vector<std::span<const uint8_t>>& units) -> Status {
                    // The read time is taken only when tracing, and before sending, so the trace
                    // shows when the frame arrived, not when its send finished.
                    const int64_t readUs = trace ? epochNowUs() : 0;
                    const uint32_t tagMs = flv.frameTimestampMs();
                    // A send error ends the read with that error.
                    if (auto st = sender.sendFrame(units, frameClock.advance(tagMs, steadyNowNs())); !st) return st;
                    const int64_t now = steadyNowNs();
                    const bool key = hasIdrSlice(units);
                    if (trace) traceFrame(*trace, units, tagMs, readUs, packetizer.timestamp(), key);
                    keyFrames.frameSent(now, key);
                    // Any change in the sink's count is one new event, however many requests
                    // arrived since the last look.
                    if (const uint64_t requests = sink.keyFrameRequests(); requests != keyRequestsSeen) {
                        keyRequestsSeen = requests;
                        // restartFor decides whether a restart brings a key frame sooner; if it
                        // does, the returned error stops the read and the flag marks it as no
                        // failure.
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
                // Returns when the output ends, when a callback returns an error, or on a read
                // error.
                readSt = readFlvAccessUnits(reader, flv);
                // A frame cut short by the end of the stream still goes out (a write error
                // there ends nothing more).
                (void)paced.flush();
                // A restart needs an explicit kill, because this FFmpeg is still healthy.
                if (restartForKeyFrame) proc.terminate();
                proc.closeStdout();  // an FFmpeg still running ends at its next output
                if (feeding) {
                    // Stopped before standard input is closed, so the writer thread never writes
                    // into a closed pipe; its grab error is read after the join.
                    feeding->stop();
                    feedError = feeding->grabError();
                    proc.closeStdin();
                }
                // Always waited for, so the child is reaped before the next one starts.
                ExitStatus es = proc.wait();
                // A clean read with a failed exit becomes an error, e.g. after the watchdog's
                // kill.
                if (readSt && !es.success()) readSt = Error(es.describe());
            }
            // Checked before the restart and ddagrab cases: a feed failure drops the feed for the
            // rest of the run and starts the same encoder again.
            if (feedError && !stop.stop_requested()) {
                // The same encoder again, capturing itself.
                logLine(log, "[h264] capture on change failed: " + feedError->text() + "; x11grab from now on");
                feed.reset();
                continue;
            }
            // A key-frame restart reuses the same encoder and is not counted as an error.
            if (restartForKeyFrame && !stop.stop_requested()) {
                logLine(log, "[h264] key frame requested by the viewer: encoder restarted (start-up " +
                                 std::to_string(keyFrames.startupNs() / 1'000'000) + " ms, next key frame was " +
                                 std::to_string(keyFrames.nextKeyFrameInNs() / 1'000'000) + " ms away)");
                continue;
            }
            // With the default 2 s limit, a ddagrab child that fails within 2 s of its start is
            // retried with gdigrab; later failures count as ordinary errors.
            const bool early = std::chrono::steady_clock::now() - started < hooks.ddagrabEarlyLimit;
            if (tryDdagrab && !readSt && early) {
                logLine(log, "[h264] ddagrab failed early, retry with gdigrab");
                tryDdagrab = false;
                continue;
            }
            if (readSt) {
                // A clean end after a stop request comes from the stop itself, so it is reported
                // as cancellation.
                if (stop.stop_requested()) return Error(ErrorKind::canceled, kContextCanceled);
                logLine(log, "[h264] stream finished cleanly");
                return {};
            }
            logLine(log, "[h264] stream finished with error: " + readSt.error().text());
            if (log) logLine(log, "[h264] codec_failed:h264 err=" + readSt.error().text());
            lastErr = readSt.error();
            // A stream error abandons this encoder for the next one.
            break;
        }
    }
    // Once the run was cancelled, say so, whichever encoder happened to be running.
    if (stop.stop_requested()) return Error(ErrorKind::canceled, kContextCanceled);
    if (lastErr) return *lastErr;
    // Reached only when the encoder list was empty, because every break sets lastErr.
    return Error("h264: no encoder to try");
}

}  // namespace velkor::media
