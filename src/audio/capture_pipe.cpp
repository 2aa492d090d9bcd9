// The own-capture path: PulseAudio monitor -> FFmpeg standard input -> RTP -> the sink.
#include <thread>

#include "audio/audio_pipeline.h"
#include "audio/ffmpeg_audio_args.h"
#include "audio/ffmpeg_run.h"
#include "audio/rtp_receiver.h"
#include "core/broken_pipe_guard.h"

namespace velkor::audio {
namespace {

// How long the writer loop sleeps when the capture had nothing waiting and FFmpeg still runs, so
// the loop does not spin.
constexpr auto kIdlePoll = std::chrono::milliseconds(5);
// Bound on waiting for FFmpeg's exit report, both after a failed write and in the final finish().
constexpr auto kExitWait = std::chrono::seconds(1);

}  // namespace

Status runLoopbackCaptureToFFmpeg(std::stop_token stop, const LoopbackCaptureOpener& open,
                                  const std::string& ffmpegPath, uint16_t port, int payloadType, const LogSink& log) {
    BrokenPipeGuard noBrokenPipeSignal;
    auto opened = open(stop);
    // An open cut short by a stop is not an error: the path answers success, as it does for every
    // stop.
    if (!opened) return stop.stop_requested() ? Status{} : Status(opened.error());
    std::unique_ptr<LoopbackCapture> capture = std::move(*opened);

    // The mix format fixes FFmpeg's raw input: a 48000 Hz, 2 ch, 32-bit float layout becomes "-f
    // f32le -ac 2 -ar 48000" with a block align of 8.
    auto mix = deriveMixFormat(capture->layout());
    if (!mix) return mix.error();
    logf(log, "[audio] pulse mix format: {} Hz, {} ch, {}, {} bits", mix->sampleRate, mix->channels, mix->sampleFormat,
         mix->bitsPerSample);

    auto started = FFmpegRun::start(ffmpegPath, pipeEncoderArgs(*mix, payloadType, port), stop, log, true);
    if (!started) return stop.stop_requested() ? Status{} : Status(wrap("ffmpeg start", started.error()));
    std::unique_ptr<FFmpegRun> ffmpeg = std::move(*started);

    Status result;
    if (Status s = capture->start(); !s) result = s;
    std::vector<uint8_t> buf;
    // Room for 1024 frames (8192 bytes at a block align of 8), reserved once so reads rarely
    // reallocate.
    buf.reserve(size_t(mix->blockAlign) * 1024);
    while (result.ok() && !stop.stop_requested()) {
        buf.clear();
        // read appends, so buf was cleared just before and now holds exactly the piece just
        // captured.
        auto got = capture->read(buf);
        if (!got) {
            result = got.error();
            break;
        }
        if (*got > 0) {
            if (Status w = ffmpeg->child().writeStdin(buf); !w) {
                // FFmpeg went away mid-write: its exit says more than the broken pipe does, and a
                // clean exit is a normal end.
                auto exit = ffmpeg->exited().take(stop, kExitWait);
                // When FFmpeg's exit report arrives within 1 s it becomes the result, which is
                // success for a clean exit; only without a report is the write error answered.
                result = exit ? *exit : Status(wrap("ffmpeg stdin", w.error()));
                break;
            }
            // After data the loop reads again at once without sleeping, so a backlog drains
            // quickly.
            continue;
        }
        // FFmpeg's exit is checked without blocking only when the capture was idle; an exit ends
        // the loop with its status.
        if (auto exit = ffmpeg->exited().tryTake()) {
            result = *exit;
            break;
        }
        std::this_thread::sleep_for(kIdlePoll);
    }

    // Release order: the capture is stopped so no more data comes, FFmpeg is finished (standard
    // input closed, killed, up to 1 s wait), then both objects are destroyed.
    capture->stop();
    ffmpeg->finish(kExitWait);
    ffmpeg.reset();
    capture.reset();
    // Whatever the loop ended with, a requested stop answers success.
    if (stop.stop_requested()) return {};
    return result;
}

Status startAudioCapturePipeToRTP(std::stop_token stop, RtpSink& track, int payloadType, const LogSink& log,
                                  const AudioPipelineOptions& options) {
    // Uses the given opener when set; otherwise one that opens the configured source, copied into
    // the lambda so it does not refer to options.
    const LoopbackCaptureOpener open =
        options.openCapture ? options.openCapture : [source = options.captureSource](std::stop_token st) {
            return openLoopbackCapture(source, st);
        };
    auto exe = locateFFmpegForAudio(options.findFFmpeg);
    if (!exe) return exe.error();
    auto bound = LoopbackUdpSocket::bind();
    if (!bound) return bound.error();
    LoopbackUdpSocket& socket = **bound;
    // A stop wakes the receiving side at once by closing the socket.
    std::stop_callback closer(stop, [&] { socket.close(); });

    // The producer has a stop of its own: it also ends when the receiving side ends first.
    OneSlotQueue<Status> done;
    // The producer gets the port by value; its result goes into `done`, which receiveRtp watches
    // to learn that the sending side ended.
    std::jthread producer([&, port = socket.port()](std::stop_token producerStop) {
        done.put(runLoopbackCaptureToFFmpeg(producerStop, open, *exe, port, payloadType, log));
    });
    // The caller's stop is forwarded to the producer's own stop source.
    std::stop_callback forward(stop, [&] { producer.request_stop(); });
    Status result = receiveRtp(stop, socket, track, done);
    // Whatever made receiveRtp return, the producer is stopped and joined here, before the socket
    // and the `done` queue it uses go out of scope.
    producer.request_stop();
    producer.join();
    return result;
}

}  // namespace velkor::audio
