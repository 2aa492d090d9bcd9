// FFmpeg's own capture path: FFmpeg reads the sound itself (PulseAudio monitor on Linux) and
// sends RTP to the receiving side.
#include "audio/audio_input.h"
#include "audio/audio_pipeline.h"
#include "audio/ffmpeg_audio_args.h"
#include "audio/ffmpeg_run.h"
#include "audio/rtp_receiver.h"

namespace velkor::audio {

Status startAudioFFmpegCaptureToRTP(std::stop_token stop, RtpSink& track, int payloadType, const LogSink& log,
                                    const AudioPipelineOptions& options) {
    auto exe = locateFFmpegForAudio(options.findFFmpeg);
    if (!exe) return exe.error();
    auto input = detectAudioInput(*exe, log);
    if (!input) return input.error();
    auto bound = LoopbackUdpSocket::bind();
    if (!bound) return bound.error();
    LoopbackUdpSocket& socket = **bound;
    std::stop_callback closer(stop, [&] { socket.close(); });

    auto run = FFmpegRun::start(*exe, captureEncoderArgs(*input, payloadType, socket.port()), stop, log, false);
    if (!run) return stop.stop_requested() ? Status{} : Status(wrap("ffmpeg start", run.error()));
    Status result = receiveRtp(stop, socket, track, (*run)->exited());
    (*run)->finish(std::chrono::seconds(1));
    return result;
}

}  // namespace velkor::audio
