#pragma once
// One run of the screen-video pipeline: FFmpeg captures and encodes the screen and writes it as
// an FLV stream; every frame (one FLV tag) is sent as RTP packets to the sink as soon as it has
// arrived whole.
//
// The run tries the encoders of the probe in order. Each encoder's FFmpeg is watched by a
// stall watchdog (no access unit for more than 5 s: the process is killed and the next encoder
// tried). A run that ends cleanly while the stop token is live returns success and logs
// "[h264] stream finished cleanly"; once the token is stopped the run returns
// "context canceled" (or the killed process's exit error). The packetiser (SSRC, sequence
// numbers, timestamp) lives for the whole run and carries on across encoders. RTP timestamps
// follow the frames' capture times (media/frame_clock.h); VELKOR_H264_TRACE=<file> records
// every sent frame's times (media/frame_trace.h). A viewer's
// key-frame request restarts the running encoder when that brings a key frame sooner than its
// group of pictures would (media/key_frame_policy.h); that restart is not a failure.
//
// On Linux the screen is captured on change (media/screen_feed.h: XDamage tells when and where
// the screen was drawn on, XShm grabs it, FFmpeg reads raw pictures from its standard input), so
// a change is grabbed at once instead of waiting for the next tick of a fixed rate, and an idle
// screen is encoded only now and then. FFmpeg's own x11grab captures instead when the pointer
// is to be drawn into the picture, when the X server lacks what the capture needs, when
// VELKOR_H264_CAPTURE is "x11grab", and from the moment the capture fails during a run.
//
// Log lines (all through the given sink, standard output when none):
//   [h264] capture format: X / [h264] encoders: a,b      (probes)
//   [h264] capture: on change, WxH at X,Y                 (Linux: our capture feeds FFmpeg)
//   [h264] capture: x11grab (WHY)                         (Linux: FFmpeg captures itself)
//   [h264] capture on change failed: ERR; x11grab from now on
//   [h264] encoder selected: E
//   [h264] ffmpeg args: [...]                              (before each start)
//   [h264] ddagrab not available, fallback to gdigrab      (Windows capture only)
//   [h264] encoder E failed to start: ERR
//   [h264] ddagrab failed early, retry with gdigrab        (Windows capture only)
//   [h264] stall >5s without frames, restarting ffmpeg
//   [h264] key frame requested by the viewer: encoder restarted (start-up N ms, next key frame was M ms away)
//   [h264] key frame requested by the viewer: the next one comes in N ms   (at most one a second)
//   [h264] stream finished cleanly
//   [h264] stream finished with error: ERR
//   [h264] codec_failed:h264 err=ERR                       (only when a sink was given)
//   [ffmpeg] <each standard-error line>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/log.h"
#include "core/rtp_sink.h"
#include "media/ffmpeg_child.h"
#include "media/h264_params.h"
#include "media/screen_feed.h"

namespace velkor::media {

// The error a run returns once its stop token has been stopped.
inline constexpr const char* kContextCanceled = "context canceled";
bool isContextCanceled(const Error& e);

// What differs between platforms, and what tests replace.
struct h264RunHooks {
    std::function<Result<std::string>()> findFFmpeg;
    std::function<std::string(const std::string& exe, const LogSink& log)> captureFormat;
    std::function<std::vector<std::string>(const std::string& exe, const LogSink& log)> encoders;
    std::function<std::vector<std::string>(const h264Params& p, const std::string& encoder, bool tryDdagrab)> buildArgs;
    std::function<Result<std::unique_ptr<ffmpegChild>>(const std::string& exe, const std::vector<std::string>& args,
                                                        std::stop_token stop, const LogSink& log)>
        startChild;
    // Capture on change (Linux): opens our own capture of the run's rectangle at the run's rate;
    // its error says why FFmpeg captures itself instead. Unset: FFmpeg always captures.
    std::function<Result<std::unique_ptr<ScreenFeed>>(const h264Params& p)> openFeed;
    // The argument list of an FFmpeg that reads the feed's pictures from its standard input.
    std::function<std::vector<std::string>(const h264Params& p, const std::string& encoder, const ScreenFeed& feed)>
        buildFeedArgs;
    // Starts that FFmpeg (its standard input a pipe).
    std::function<Result<std::unique_ptr<ffmpegChild>>(const std::string& exe, const std::vector<std::string>& args,
                                                        std::stop_token stop, const LogSink& log)>
        startFeedChild;
    // Whether the desktop-duplication source exists at all (Windows); when false the
    // try-ddagrab flag is never set.
    bool ddagrabCapable = false;
    // VELKOR_USE_DDAGRAB non-empty (read when the hooks are made).
    bool ddagrabRequested = false;
    std::chrono::milliseconds stallLimit{5000};
    std::chrono::milliseconds watchdogPeriod{5000};
    std::chrono::milliseconds ddagrabEarlyLimit{2000};
};

// This machine's hooks: findFFmpeg, the process-wide probes, the x11grab argument list for
// $DISPLAY, ffmpegChild with a piped standard output, and the capture on change unless
// VELKOR_H264_CAPTURE is "x11grab".
h264RunHooks linuxH264Hooks();
// Windows-shaped hooks (gdigrab/ddagrab argument list); the rest as on Linux.
h264RunHooks windowsH264Hooks();

// One pipeline run; see the header comment. `payloadType` goes into every packet. The
// environment variable VELKOR_H264_FPS (1 to 60) replaces params.FPS in the production entry.
// The screen video is paced (rtp_pacer.h): each frame's packets leave within half a frame
// interval, at no less than screenPacingRate(params.MaxrateKbps).
Status startH264FFmpegToRTP(std::stop_token stop, RtpSink& sink, uint8_t payloadType, const LogSink& log,
                            const h264Params& params);
Status runH264Pipeline(std::stop_token stop, RtpSink& sink, uint8_t payloadType, const LogSink& log,
                       const h264Params& params, const h264RunHooks& hooks);

}  // namespace velkor::media
