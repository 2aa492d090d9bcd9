#pragma once
// System sound as Opus RTP. FFmpeg encodes and sends RTP to a UDP port on 127.0.0.1 that the
// path has just bound; every RTP datagram read there is handed unchanged to the RtpSink (the
// session's audio track, which sets its own SSRC and payload type).
//
// Two sources: the own capture (PulseAudio monitor of the default sink, raw PCM piped into
// FFmpeg's standard input), and, when that fails, FFmpeg's own capture input.
//
// Every path runs on the caller's thread until `stop` is requested (answer: success) or the
// path ends; it never restarts. A stop is bounded: FFmpeg is killed at once, the capture and
// the socket are released, and no FFmpeg process outlives the call.
#include <functional>
#include <stop_token>
#include <string>

#include "core/error.h"
#include "core/log.h"
#include "core/rtp_sink.h"
#include "platform/audio_capture.h"

namespace velkor::audio {

// Replaceable parts (tests, benchmarks); empty members take the real ones.
struct AudioPipelineOptions {
    std::function<Result<std::string>()> findFFmpeg;  // default: media::findFFmpeg
    LoopbackCaptureOpener openCapture;                // default: openLoopbackCapture(captureSource)
    std::string captureSource;                        // default: the monitor of the default sink
};

// The session's entry: the own capture first; when it fails, logs
// "[audio] pulse capture failed, fallback to ffmpeg: <error>" and runs FFmpeg's own capture.
// A clean end of the first path (FFmpeg ended normally, or the stop) tries nothing else.
Status startAudioFFmpegToRTP(std::stop_token stop, RtpSink& track, int payloadType, const LogSink& log = {},
                             const AudioPipelineOptions& options = {});

// Own capture piped into FFmpeg.
Status startAudioCapturePipeToRTP(std::stop_token stop, RtpSink& track, int payloadType, const LogSink& log = {},
                                  const AudioPipelineOptions& options = {});

// FFmpeg captures by itself (input chosen by detectAudioInput).
Status startAudioFFmpegCaptureToRTP(std::stop_token stop, RtpSink& track, int payloadType, const LogSink& log = {},
                                    const AudioPipelineOptions& options = {});

// The producer of the capture-pipe path, run on a thread of its own: opens the capture, derives
// the mix format, starts FFmpeg on it and writes every captured piece to FFmpeg's standard
// input until `stop` or FFmpeg's exit. Answers FFmpeg's exit error, or success for a clean exit
// or a stop. On the way out: capture stopped, standard input closed, FFmpeg killed and its exit
// awaited for at most 1 s, capture released.
Status runLoopbackCaptureToFFmpeg(std::stop_token stop, const LoopbackCaptureOpener& open,
                                  const std::string& ffmpegPath, uint16_t port, int payloadType, const LogSink& log);

}  // namespace velkor::audio
