// The screen encoder's frames leave as soon as they are complete, with the encoder the agent
// really runs: its argument list (rate control, key-frame interval, container, flushing) with
// only the capture source replaced by raw pictures the test writes.
//  - Real encoder streams read in two parts split at every offset, and byte by byte, give the
//    same access units, each one the moment the last byte of its frame has arrived.
//  - The whole pipeline (reader, packetiser, pacer) sends frame k before the encoder has seen
//    picture k + 1: the test writes one picture, waits for its RTP packets, then writes the next.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/process.h"
#include "media/ffmpeg_child.h"
#include "media/ffmpeg_locate.h"
#include "media/flv_h264.h"
#include "media/h264_args.h"
#include "media/h264_pipeline.h"
#include "rtp_depacketizer.h"
#include "test_log.h"

using namespace velkor;
using namespace velkor::media;
using velkor::media::testing::collectedLog;
using velkor::media::testing::depacketizer;
using namespace std::chrono_literals;
using bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

namespace {

// The balance preset at a small picture size.
h264Params smallBalance(int fps) {
    h264Params p = qualityPresetFor("balance").H264;
    p.FPS = fps;
    return p;
}

// The agent's own libx264 arguments with the x11grab input replaced by `input` (the
// arguments up to and including "-i" and its value) and `extra` encoder options put in front
// of the container's arguments.
std::vector<std::string> encoderArgs(const h264Params& p, const std::vector<std::string>& input,
                                     const std::vector<std::string>& extra = {}) {
    const auto prod = buildX11H264Args(p, "libx264", ":0");
    const auto i = std::find(prod.begin(), prod.end(), "-i");
    const auto f = std::find(prod.begin(), prod.end(), "flv");
    EXPECT_TRUE(i != prod.end() && f != prod.end() && f > i);
    std::vector<std::string> a{"-hide_banner", "-loglevel", "error"};
    a.insert(a.end(), input.begin(), input.end());
    a.insert(a.end(), i + 2, f - 1);
    a.insert(a.end(), extra.begin(), extra.end());
    a.insert(a.end(), f - 1, prod.end());
    return a;
}

std::vector<std::string> rawInput(int w, int h, int fps, const std::string& path) {
    return {"-f", "rawvideo", "-pix_fmt", "bgr0", "-video_size", std::to_string(w) + "x" + std::to_string(h),
            "-framerate", std::to_string(fps), "-i", path};
}

// The test's end of the picture pipe.
class pipeEnd {
public:
    explicit pipeEnd(int fd) : fd_(fd) {}
    ~pipeEnd() { close(); }
    pipeEnd(const pipeEnd&) = delete;
    pipeEnd& operator=(const pipeEnd&) = delete;
    int get() const { return fd_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

struct tempDir {
    tempDir() {
        char tmpl[] = "/tmp/velkor-frames-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~tempDir() { fs::remove_all(path); }
    fs::path path;
};

bytes readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t be(const bytes& b, size_t at, size_t n) {
    uint32_t v = 0;
    for (size_t k = 0; k < n; ++k) v = (v << 8) | b.at(at + k);
    return v;
}

// Where each frame's data ends, walked independently of the reader: after the 9-byte header
// and the first tag size, tags of 11 header bytes, their data and a 4-byte trailer; a frame is
// a video tag whose AVC packet type is 1.
std::vector<size_t> frameEnds(const bytes& flv) {
    std::vector<size_t> ends;
    for (size_t at = be(flv, 5, 4) + 4; at + 11 <= flv.size();) {
        const size_t size = be(flv, at + 1, 3);
        const size_t end = at + 11 + size;
        if ((flv[at] & 0x1f) == 9 && size > 1 && flv[at + 12] == 1) ends.push_back(end);
        at = end + 4;
    }
    return ends;
}

using units = std::vector<std::vector<bytes>>;

struct collector {
    units got;
    accessUnitCallback cb() {
        return [this](const std::vector<std::span<const uint8_t>>& nalus) {
            auto& u = got.emplace_back();
            for (auto n : nalus) u.emplace_back(n.begin(), n.end());
            return Status{};
        };
    }
};

size_t endingBy(const std::vector<size_t>& ends, size_t pos) {
    return size_t(std::count_if(ends.begin(), ends.end(), [pos](size_t e) { return e <= pos; }));
}

}  // namespace

TEST(H264FrameDelivery, RealEncoderStreamsGiveTheSameUnitsWhereverReadsEnd) {
    auto exe = findFFmpeg();
    ASSERT_TRUE(exe.ok());
    tempDir dir;
    struct tc {
        const char* name;
        const char* file;
        std::vector<std::string> extra;
        size_t slices;  // coded slices per picture
    };
    const tc cases[] = {
        {"the agent's arguments", "plain.flv", {}, 1},
        {"four slices per picture", "slices.flv", {"-x264-params", "slices=4"}, 4},
    };
    constexpr int kFrames = 12, kFps = 6;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = dir.path / c.file;
        auto args = encoderArgs(smallBalance(kFps), {"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=6"}, c.extra);
        args.back() = out.string();
        args.insert(args.begin(), *exe);
        args.insert(args.end() - 3, {"-frames:v", std::to_string(kFrames)});
        auto r = runAndCapture(args, 60s);
        ASSERT_TRUE(r.ok() && r->status.success()) << (r.ok() ? r->output : r.error().text());
        const bytes flv = readAll(out);
        const auto ends = frameEnds(flv);
        ASSERT_EQ(ends.size(), size_t(kFrames));

        collector whole;
        ASSERT_TRUE(FlvH264Reader(whole.cb()).push(flv).ok());
        ASSERT_EQ(whole.got.size(), size_t(kFrames));
        for (size_t k = 0; k < whole.got.size(); ++k) {
            const auto& u = whole.got[k];
            const bool key = k % kFps == 0;  // a key frame once a second
            ASSERT_GE(u.size(), key ? c.slices + 2 : c.slices);
            if (key) {
                EXPECT_EQ(u[0][0] & 0x1f, 7) << "frame " << k;
                EXPECT_EQ(u[1][0] & 0x1f, 8) << "frame " << k;
            }
            const auto slices = std::count_if(u.begin(), u.end(), [](const bytes& n) {
                const int t = n[0] & 0x1f;
                return t == 1 || t == 5;
            });
            EXPECT_EQ(size_t(slices), c.slices) << "frame " << k;
        }

        // Byte by byte: a unit comes out together with the last byte of its frame.
        collector bytewise;
        FlvH264Reader r1(bytewise.cb());
        for (size_t i = 0; i < flv.size(); ++i) {
            ASSERT_TRUE(r1.push(std::span(flv).subspan(i, 1)).ok());
            ASSERT_EQ(bytewise.got.size(), endingBy(ends, i + 1)) << "after byte " << i;
        }
        EXPECT_EQ(bytewise.got, whole.got);

        // Two reads split at every offset.
        for (size_t cut = 0; cut <= flv.size(); ++cut) {
            collector split;
            FlvH264Reader r2(split.cb());
            ASSERT_TRUE(r2.push(std::span(flv).first(cut)).ok());
            ASSERT_EQ(split.got.size(), endingBy(ends, cut)) << "cut at " << cut;
            ASSERT_TRUE(r2.push(std::span(flv).subspan(cut)).ok());
            ASSERT_EQ(split.got, whole.got) << "cut at " << cut;
        }
    }
}

namespace {

// Counts the access units that reach the track (the marker bit ends one).
class unitCountingSink : public RtpSink {
public:
    Status writeRtp(std::span<const uint8_t> p) override {
        std::lock_guard lk(mu_);
        d_.push(p);
        if (p.size() > 1 && (p[1] & 0x80)) {
            ++units_;
            cv_.notify_all();
        }
        return {};
    }
    bool waitUnits(size_t n, std::chrono::milliseconds deadline) {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, deadline, [&] { return units_ >= n; });
    }
    size_t units() {
        std::lock_guard lk(mu_);
        return units_;
    }
    std::vector<std::string> errors() {
        std::lock_guard lk(mu_);
        return d_.errors;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    depacketizer d_;
    size_t units_ = 0;
};

}  // namespace

TEST(H264FrameDelivery, EachFrameIsSentBeforeTheEncoderSeesTheNextPicture) {
    tempDir dir;
    // The pictures come through a named pipe, one at a time; a picture (128x96x4 bytes) fits
    // into the pipe's buffer, so a write never waits for FFmpeg.
    constexpr int kW = 128, kH = 96, kFps = 15, kFrames = 20;
    const auto fifo = dir.path / "pictures";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    pipeEnd feed(::open(fifo.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_GE(feed.get(), 0);

    h264RunHooks hooks = linuxH264Hooks();
    hooks.encoders = [](const std::string&, const LogSink&) { return std::vector<std::string>{"libx264"}; };
    hooks.buildArgs = [&](const h264Params& p, const std::string&, bool) {
        return encoderArgs(p, rawInput(kW, kH, effectiveFPS(p), fifo.string()));
    };
    hooks.openFeed = nullptr;  // the pictures come from the pipe, not from the screen
    collectedLog log;
    unitCountingSink sink;
    Status result;
    std::jthread run([&](std::stop_token stop) {
        result = runH264Pipeline(stop, sink, 102, log.sink(), smallBalance(kFps), hooks);
    });

    bytes picture(size_t(kW) * kH * 4);
    for (int k = 0; k < kFrames; ++k) {
        // A new picture each time: a moving gradient.
        for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i / 4 + size_t(k) * 13);
        ASSERT_EQ(::write(feed.get(), picture.data(), picture.size()), ssize_t(picture.size()));
        // Frame k must go out with nothing more written: a reader that waited for the next
        // frame to find this one's end would never get here.
        ASSERT_TRUE(sink.waitUnits(size_t(k) + 1, 20s)) << "frame " << k << " not sent; log:\n" << log.joined();
        EXPECT_EQ(sink.units(), size_t(k) + 1);
    }
    feed.close();  // end of input: FFmpeg finishes its stream
    run.join();
    ASSERT_TRUE(result.ok()) << result.error().text() << "\n" << log.joined();
    EXPECT_TRUE(log.has("[h264] stream finished cleanly"));
    EXPECT_EQ(sink.units(), size_t(kFrames));
    EXPECT_TRUE(sink.errors().empty()) << sink.errors()[0];
}
