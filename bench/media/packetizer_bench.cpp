// Throughput of the H.264 send path without FFmpeg in the loop: Annex B splitting, access-unit
// assembly and RTP packetisation of a real 1080p stream held in memory.
//
// Usage: velkor_bench_media_packetizer [repeats]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench_util.h"
#include "core/process.h"
#include "media/access_unit.h"
#include "media/annexb.h"
#include "media/ffmpeg_locate.h"
#include "media/h264_packetizer.h"

using namespace velkor;
using namespace velkor::media;

namespace {

// Serves an in-memory string as a byte stream, so parsing is timed without file or pipe reads. It
// holds a reference, so the string must outlive the reader.
class memoryReader : public byteReader {
public:
    explicit memoryReader(const std::string& d) : d_(d) {}
    // Copies as much as fits and remaining, returning 0 once the whole string has been served.
    Result<size_t> read(std::span<uint8_t> buf) override {
        size_t n = std::min(buf.size(), d_.size() - pos_);
        std::copy(d_.begin() + ptrdiff_t(pos_), d_.begin() + ptrdiff_t(pos_ + n), buf.begin());
        pos_ += n;
        return n;
    }

private:
    const std::string& d_;
    size_t pos_ = 0;
};

// Its counters are never reset, so they accumulate over all repeats, and main divides by the
// repeat count.
class countingSink : public RtpSink {
public:
    Status writeRtp(std::span<const uint8_t> p) override {
        ++packets;
        bytes += p.size();
        return {};
    }
    uint64_t packets = 0, bytes = 0;
};

}  // namespace

int main(int argc, char** argv) {
    int repeats = argc > 1 ? std::atoi(argv[1]) : 20;
    auto exe = findFFmpeg();
    if (!exe) {
        std::fprintf(stderr, "%s\n", exe.error().what());
        return 1;
    }
    // Encodes 300 frames of a synthetic 1080p test source at 8000 kbit/s with baseline profile and
    // no B-frames, inserting access unit delimiters. The file is read into memory and deleted
    // before timing starts.
    std::string file = "/tmp/velkor-bench-1080p.h264";
    auto r = runAndCapture({*exe, "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc2=size=1920x1080:rate=30", "-frames:v", "300", "-c:v", "libx264", "-profile:v",
                            "baseline", "-preset", "veryfast", "-tune", "zerolatency", "-b:v", "8000k", "-g", "30", "-bf",
                            "0", "-bsf:v", "h264_metadata=aud=insert", "-f", "h264", file},
                           std::chrono::minutes(5));
    if (!r || !r->status.success()) {
        std::fprintf(stderr, "could not make the sample stream\n");
        return 1;
    }
    std::ifstream in(file, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove(file);

    std::vector<double> mbps, aups;
    countingSink sink;
    uint64_t units = 0;
    for (int i = 0; i < repeats; ++i) {
        // A fresh packetiser and sender each repeat, so no state carries over between passes.
        h264Packetizer pk(96, 1, 0, 0);
        std::atomic<int64_t> last{0};
        accessUnitSender sender(pk, sink, 3000, last);
        memoryReader rd(data);
        double t0 = bench::nowMs();
        // Each parsed NAL unit goes to the sender. flush then sends whatever access unit is still
        // pending at the end of the stream.
        auto st = readAnnexBNALUs(rd, [&](std::span<const uint8_t> n) { return sender.onNalu(n); });
        (void)sender.flush();
        double ms = bench::nowMs() - t0;
        // A parse failure ends the benchmark with exit code 1.
        if (!st) return 1;
        // Only the last pass's unit count is kept for the printed stream line.
        units = sender.accessUnitsSent();
        mbps.push_back(double(data.size()) / 1e6 / (ms / 1000));
        aups.push_back(double(units) / (ms / 1000));
    }
    std::printf("stream: 300 frames 1920x1080 libx264 8000k, %.2f MB, %llu access units\n", double(data.size()) / 1e6,
                (unsigned long long)units);
    std::printf("packets per pass: %llu (avg %.0f bytes)\n", (unsigned long long)(sink.packets / uint64_t(repeats)),
                double(sink.bytes) / double(sink.packets));
    std::printf("throughput MB/s:        %s\n", bench::summary(mbps).c_str());
    std::printf("access units per second: %s\n", bench::summary(aups).c_str());
    return 0;
}
