// Prints, for both audio paths, the time from the start to the first RTP packet, the CPU that
// capture + FFmpeg use while streaming, and the time a stop takes. Needs a PulseAudio server
// (run inside scripts/with-test-env). Usage: audio_bench [seconds-per-run] [runs]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_pipeline.h"
#include "core/process.h"

using namespace std::chrono;
using namespace velkor;

namespace {

class FirstPacketSink : public RtpSink {
public:
    explicit FirstPacketSink(steady_clock::time_point t0) : t0_(t0) {}
    Status writeRtp(std::span<const uint8_t>) override {
        if (count_++ == 0) first_ = steady_clock::now() - t0_;
        return {};
    }
    std::atomic<size_t> count_{0};
    steady_clock::duration first_{};

private:
    steady_clock::time_point t0_;
};

double cpuSeconds(int who) {
    rusage ru{};
    getrusage(who, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

steady_clock::duration seconds_cast(int s) { return duration_cast<steady_clock::duration>(std::chrono::seconds(s)); }

double ms(steady_clock::duration d) { return duration<double, std::milli>(d).count(); }

struct RunFigures {
    double firstPacketMs = -1;
    double packetsPerSecond = 0;
    double cpuPercent = 0;  // of one core: this process (capture, receiver) + FFmpeg
    double stopMs = 0;
};

using PathFn = Status (*)(std::stop_token, RtpSink&, int, const LogSink&, const audio::AudioPipelineOptions&);

RunFigures runOnce(PathFn path, double seconds) {
    RunFigures f;
    std::stop_source stop;
    const auto t0 = steady_clock::now();
    FirstPacketSink sink(t0);
    const double self0 = cpuSeconds(RUSAGE_SELF), kids0 = cpuSeconds(RUSAGE_CHILDREN);
    auto result = std::async(std::launch::async, [&] {
        return path(stop.get_token(), sink, 111, [](std::string_view) {}, {});
    });
    // Wait for the first packet (at most 30 s), then stream for `seconds`.
    while (sink.count_ == 0 && steady_clock::now() - t0 < seconds_cast(30)) std::this_thread::sleep_for(1ms);
    if (sink.count_ > 0) f.firstPacketMs = ms(sink.first_);
    const auto s0 = steady_clock::now();
    const size_t n0 = sink.count_;
    std::this_thread::sleep_for(duration<double>(seconds));
    const double streamed = duration<double>(steady_clock::now() - s0).count();
    f.packetsPerSecond = double(sink.count_ - n0) / streamed;
    const auto stopAt = steady_clock::now();
    stop.request_stop();
    Status st = result.get();
    f.stopMs = ms(steady_clock::now() - stopAt);
    // FFmpeg has been reaped by now, so its CPU is in RUSAGE_CHILDREN.
    const double wall = duration<double>(steady_clock::now() - t0).count();
    f.cpuPercent = 100.0 * ((cpuSeconds(RUSAGE_SELF) - self0) + (cpuSeconds(RUSAGE_CHILDREN) - kids0)) / wall;
    if (!st.ok()) std::printf("  (run ended with: %s)\n", st.error().text().c_str());
    return f;
}

void report(const char* name, PathFn path, double seconds, int runs) {
    std::vector<RunFigures> all;
    for (int i = 0; i < runs; ++i) all.push_back(runOnce(path, seconds));
    std::printf("%-34s", name);
    std::printf(" first RTP ms:");
    for (auto& f : all) std::printf(" %7.1f", f.firstPacketMs);
    std::printf(" | CPU %%:");
    for (auto& f : all) std::printf(" %5.1f", f.cpuPercent);
    std::printf(" | pkt/s:");
    for (auto& f : all) std::printf(" %5.1f", f.packetsPerSecond);
    std::printf(" | stop ms:");
    for (auto& f : all) std::printf(" %6.1f", f.stopMs);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    auto info = runAndCapture({"pactl", "info"}, 10s);
    if (!info || !info->status.success()) {
        std::printf("audio_bench: no PulseAudio server (run inside scripts/with-test-env)\n");
        return 1;
    }
    std::printf("audio_bench: %d runs of %.0f s per path; CPU = capture + receiver threads + FFmpeg, %% of one core\n",
                runs, seconds);

    std::printf("-- idle sink (nothing playing)\n");
    report("own capture (pulse -> ffmpeg stdin)", &audio::startAudioCapturePipeToRTP, 2, runs);
    report("ffmpeg capture (-f pulse)", &audio::startAudioFFmpegCaptureToRTP, 2, runs);

    // A null sink renders in blocks as long as the latency its clients ask for (2 s when none
    // does), so how soon the monitor delivers depends on the player: a default player, and one
    // asking for 20 ms like a desktop's sound server does with real hardware.
    for (const char* buffer : {"0", "20"}) {
        std::printf("-- tone playing into the default sink (player buffer_duration %s ms; 0 = default)\n", buffer);
        auto tone = ChildProcess::start({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-f",
                                         "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-ac", "2", "-f",
                                         "pulse", "-buffer_duration", buffer, "tone"});
        if (!tone) {
            std::printf("audio_bench: tone player: %s\n", tone.error().text().c_str());
            return 1;
        }
        std::this_thread::sleep_for(1s);
        report("own capture (pulse -> ffmpeg stdin)", &audio::startAudioCapturePipeToRTP, seconds, runs);
        report("ffmpeg capture (-f pulse)", &audio::startAudioFFmpegCaptureToRTP, seconds, runs);
        tone->stop(500ms);
    }
    return 0;
}
