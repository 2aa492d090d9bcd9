// The H.264 pipeline against the X server:
//  1. FFmpeg's CPU use for the three presets while the scene moves (utime + stime of the
//     FFmpeg process, 100 % = one core), with the frame rate and bit rate that left the
//     packetiser;
//  2. the encoder-side latency: a 640 x 480 block changes on an otherwise still screen; time
//     from the change (after XSync) to the moment the access unit holding it leaves the
//     packetiser.
//
// Usage (inside scripts/with-test-env): velkor_bench_media_h264 [cpu-seconds] [changes]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include "bench_util.h"
#include "scene.h"
#include "media/h264_pipeline.h"
#include "platform/linux/x11/x11_handles.h"

using namespace velkor;
using namespace velkor::media;

namespace {

// Seconds of CPU used by a process so far.
double cpuSeconds(pid_t pid) {
    // Reads the whole /proc/<pid>/stat line. It is empty if the process is gone, and then 0 is
    // returned.
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), {});
    // Searches from the last ')' because the command name in parentheses may itself contain spaces
    // or parentheses. The field after it is field 3 (state).
    auto close = s.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream in(s.substr(close + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    // Counts fields from 3. utime is field 14 and stime is field 15, both in clock ticks, which
    // are converted to seconds with _SC_CLK_TCK.
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = std::stoul(field);
        if (i == 15) stime = std::stoul(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Records when each access unit leaves the packetiser (its first packet), its size and
// whether it is a key frame.
class timingSink : public RtpSink {
public:
    struct unit {
        double sentMs;
        size_t bytes;
        bool key;
    };
    // Packets of one access unit arrive in order. The first packet opens a new unit stamped with
    // the current time, and the RTP marker bit (high bit of byte 1) on the last packet makes the
    // next packet start a new unit.
    Status writeRtp(std::span<const uint8_t> p) override {
        std::lock_guard lk(mu);
        if (startOfUnit_) {
            units.push_back({bench::nowMs(), 0, false});
            startOfUnit_ = false;
        }
        auto& u = units.back();
        u.bytes += p.size();
        // Reads the NAL type from the first payload byte after the 12-byte RTP header. The unit is
        // marked key for an IDR slice (5), an aggregation packet (24), or a fragment (28) whose
        // inner type is 5.
        if (p.size() > 13) {
            uint8_t t = p[12] & 0x1f;
            if (t == 5 || t == 24 || (t == 28 && (p[13] & 0x1f) == 5)) u.key = true;
        }
        if (p[1] & 0x80) startOfUnit_ = true;
        return {};
    }
    // Guards units against concurrent reads by the sampler thread while the pipeline is writing.
    std::mutex mu;
    std::vector<unit> units;

private:
    bool startOfUnit_ = true;
};

struct runResult {
    pid_t pid = 0;
};

// Wraps the Linux hooks' child start so the FFmpeg process id is stored in pid once the child
// exists. pid is captured by reference, so it must outlive the pipeline run.
h264RunHooks hooksRecordingPid(std::atomic<pid_t>& pid) {
    auto h = linuxH264Hooks();
    auto inner = h.startChild;
    h.startChild = [inner, &pid](const std::string& exe, const std::vector<std::string>& args, std::stop_token stop,
                                 const LogSink& log) {
        auto c = inner(exe, args, std::move(stop), log);
        if (c) pid = (*c)->pid();
        return c;
    };
    return h;
}

LogSink quietLog() {
    // Prints pipeline log lines only when VELKOR_BENCH_VERBOSE is set, and never lines beginning
    // with "[ffmpeg]".
    return [](std::string_view l) {
        if (std::getenv("VELKOR_BENCH_VERBOSE") && l.rfind("[ffmpeg]", 0) != 0)
            std::printf("    %.*s\n", int(l.size()), l.data());
    };
}

}  // namespace

int main(int argc, char** argv) {
    const int cpuSecs = argc > 1 ? std::atoi(argv[1]) : 15;
    const int changes = argc > 2 ? std::atoi(argv[2]) : 30;
    const std::string only = argc > 3 ? argv[3] : "";  // "cpu" or "latency": one part only
    // The software encoder only: hardware encoders listed by this FFmpeg build need devices
    // this machine lacks.
    setenv("VELKOR_H264_ENCODER", "libx264", 1);
    auto d = x11::openDisplay();
    if (!d) {
        std::fprintf(stderr, "%s\n", d.error().what());
        return 1;
    }
    bench::scene sc(d->get());
    std::printf("== FFmpeg CPU, moving scene, %d s per preset (100%% = one core) ==\n", cpuSecs);
    // The scene moves at 30 fps during the whole CPU part, so every preset encodes changing
    // content.
    sc.startMotion(30);
    for (const char* name : {"quality", "balance", "economy"}) {
        if (only == "latency") break;
        h264Params p = qualityPresetFor(name).H264;
        std::atomic<pid_t> pid{0};
        timingSink sink;
        std::stop_source stop;
        double cpu0 = 0, t0 = 0, cpu1 = 0, t1 = 0;
        size_t u0 = 0, u1 = 0, b0 = 0, b1 = 0;
        // Samples CPU time, units and bytes at two instants 3 s apart from start-up and cpuSecs
        // apart from each other, then stops the pipeline through the stop_source passed to it.
        std::jthread sampler([&](std::stop_token own) {
            auto sleep = [&](int ms) {
                for (int i = 0; i < ms / 50 && !own.stop_requested(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            };
            sleep(3000);  // start-up
            auto snapshot = [&](double& cpu, double& t, size_t& units, size_t& bytes) {
                // Taken under the sink's lock, so the unit count and byte total describe the same
                // moment as the writer's state.
                std::lock_guard lk(sink.mu);
                cpu = pid ? cpuSeconds(pid) : 0;
                t = bench::nowMs();
                units = sink.units.size();
                bytes = 0;
                for (const auto& u : sink.units) bytes += u.bytes;
            };
            snapshot(cpu0, t0, u0, b0);
            sleep(cpuSecs * 1000);
            snapshot(cpu1, t1, u1, b1);
            stop.request_stop();
        });
        auto st = runH264Pipeline(stop.get_token(), sink, 96, quietLog(), p, hooksRecordingPid(pid));
        sampler.join();
        // Example: 6 s of FFmpeg CPU over a 15 s window is 40 %. At 30 fps delivered that is 1000
        // × 6 / 15 / 30 ≈ 13.3 ms of CPU per frame.
        double secs = (t1 - t0) / 1000;
        const double fps = double(u1 - u0) / secs;
        // CPU per delivered frame stays comparable when a busy machine makes FFmpeg drop frames.
        std::printf("%-8s %dx%d@%d %dk: ffmpeg CPU %.0f%%, %.1f fps delivered, %.1f ms CPU per frame, %.0f kbit/s sent\n",
                    name, p.Width, p.Height, p.FPS, p.BitrateKbps, 100 * (cpu1 - cpu0) / secs, fps,
                    fps > 0 ? 1000 * (cpu1 - cpu0) / secs / fps : 0.0, double(b1 - b0) * 8 / 1000 / secs);
        (void)st;
    }
    sc.stopMotion();

    std::printf("== change -> access unit out of the packetiser, still screen, %d changes ==\n", changes);
    sc.clear();
    for (const char* name : {"quality", "balance", "economy"}) {
        if (only == "cpu") break;
        h264Params p = qualityPresetFor(name).H264;
        timingSink sink;
        std::stop_source stop;
        std::vector<double> changeMs;
        // Waits 4 s for start-up, then makes changes at random 350–750 ms gaps. The fixed seed
        // gives the same schedule on each run. Each change time is taken after toggleBlock has
        // synced with the server.
        std::jthread driver([&] {
            std::this_thread::sleep_for(std::chrono::seconds(4));
            std::mt19937 rng(42);
            std::uniform_int_distribution<int> jitter(350, 750);
            for (int k = 0; k < changes; ++k) {
                std::this_thread::sleep_for(std::chrono::milliseconds(jitter(rng)));
                sc.toggleBlock(k);
                changeMs.push_back(bench::nowMs());
            }
            // The extra 1.5 s lets the unit for the last change leave the packetiser before the
            // stop.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            stop.request_stop();
        });
        std::atomic<pid_t> pid{0};
        auto st = runH264Pipeline(stop.get_token(), sink, 96, quietLog(), p, hooksRecordingPid(pid));
        driver.join();
        (void)st;
        std::vector<double> sizes;
        for (const auto& u : sink.units) sizes.push_back(double(u.bytes));
        // Units at least 8 times the median size count as carrying a change, with a floor of 600
        // bytes. Example: a median of 150 B gives 1200 B.
        const double big = std::max(600.0, 8 * bench::quantile(sizes, 0.5));
        std::vector<double> lat;
        int skipped = 0;
        // For each change, takes the first unit sent at or after it, then the first big one from
        // there. It is skipped if there is none, if that unit is a key frame (large whatever the
        // change), or if it came more than 2 s later.
        for (double c : changeMs) {
            size_t i = 0;
            while (i < sink.units.size() && sink.units[i].sentMs < c) ++i;
            while (i < sink.units.size() && double(sink.units[i].bytes) < big) ++i;
            if (i >= sink.units.size() || sink.units[i].key || sink.units[i].sentMs - c > 2000) {
                ++skipped;
                continue;
            }
            lat.push_back(sink.units[i].sentMs - c);
            // Shows the first five units sent after the change, with their delay, size and key
            // flag.
            if (std::getenv("VELKOR_BENCH_VERBOSE")) {
                size_t j = 0;
                while (j < sink.units.size() && sink.units[j].sentMs < c) ++j;
                std::printf("    change:");
                for (size_t q = j; q < j + 5 && q < sink.units.size(); ++q)
                    std::printf(" [+%.0f ms %zu B%s]", sink.units[q].sentMs - c, sink.units[q].bytes,
                                sink.units[q].key ? " key" : "");
                std::printf("\n");
            }
        }
        std::printf("%-8s @%d fps (frame %.0f ms): latency ms %s, skipped %d (key frames)\n", name, p.FPS, 1000.0 / p.FPS,
                    bench::summary(lat).c_str(), skipped);
        sc.clear();
    }
    return 0;
}
