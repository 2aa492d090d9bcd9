/*
 * Runs the own capture path first and falls back to FFmpeg's own capture only when that path fails
 * without a stop.
 */
#include "audio/audio_pipeline.h"

namespace velkor::audio {

Status startAudioFFmpegToRTP(std::stop_token stop, RtpSink& track, int payloadType, const LogSink& log,
                             const AudioPipelineOptions& options) {
    Status own = startAudioCapturePipeToRTP(stop, track, payloadType, log, options);
    // A stop counts as a clean end, so no fallback is started after it.
    if (own.ok() || stop.stop_requested()) return {};
    logLine(log, "[audio] pulse capture failed, fallback to ffmpeg: " + own.error().text());
    return startAudioFFmpegCaptureToRTP(stop, track, payloadType, log, options);
}

}  // namespace velkor::audio
