// The real pipeline on the test environment's X server: FFmpeg captures a known picture, our
// packetiser sends it, and GStreamer's own depacketiser and decoder turn the RTP stream back
// into frames of the expected size and colours; the frames carry the times FFmpeg grabbed them.
#include <gtest/gtest.h>
// After gtest: X headers define macros (None, Bool) that clash with it.
#include "x_test_window.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>

#include "core/process.h"
#include "media/frame_trace.h"
#include "media/h264_pipeline.h"
#include "platform/linux/x11/x11_handles.h"
#include "rtp_depacketizer.h"
#include "test_log.h"

using namespace velkor;
using namespace velkor::media;
using velkor::media::testing::collectedLog;
using velkor::media::testing::colourWindow;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Keeps every packet; stops the run once enough access units have arrived.
class stoppingSink : public RtpSink {
public:
    stoppingSink(std::stop_source& stop, int units) : stop_(stop), want_(units) {}
    Status writeRtp(std::span<const uint8_t> p) override {
        std::lock_guard lk(mu_);
        packets.emplace_back(p.begin(), p.end());
        d.push(p);
        if (int(d.units.size()) >= want_) stop_.request_stop();
        return {};
    }
    std::vector<std::vector<uint8_t>> packets;
    velkor::media::testing::depacketizer d;

private:
    std::mutex mu_;
    std::stop_source& stop_;
    int want_;
};

// RFC 4571 framing (2-byte length before each packet), what rtpstreamdepay reads.
void writeStream(const fs::path& file, const std::vector<std::vector<uint8_t>>& packets) {
    std::ofstream o(file, std::ios::binary);
    for (const auto& p : packets) {
        char len[2] = {char(p.size() >> 8), char(p.size() & 0xff)};
        o.write(len, 2);
        o.write(reinterpret_cast<const char*>(p.data()), std::streamsize(p.size()));
    }
}

}  // namespace

// The run with FFmpeg's own capture (x11grab) or ours (capture on change, the default).
class H264Screen : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Capture, H264Screen, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OnChange" : "X11grab"; });

TEST_P(H264Screen, RealFFmpegStreamDecodesBackToTheScreen) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/with-test-env)";
    const bool onChange = GetParam();
    auto d = x11::openDisplay();
    ASSERT_TRUE(d.ok()) << d.error().text();
    // 640 x 480 at (200, 200): left half red, right half blue.
    colourWindow w(d->get(), 200, 200, 640, 480, {{0, 0, 320, 480, 0xff0000}, {320, 0, 320, 480, 0x0000ff}});

    std::stop_source stop;
    stoppingSink sink(stop, 25);
    collectedLog log;
    h264Params p = qualityPresetFor("balance").H264;
    p.CaptureX = 200;
    p.CaptureY = 200;
    p.CaptureW = 640;
    p.CaptureH = 480;
    // A watchdog against a hung run: the test must end even when no frame ever arrives.
    std::jthread guard([&](std::stop_token own) {
        for (int i = 0; i < 1200 && !own.stop_requested(); ++i) std::this_thread::sleep_for(100ms);
        stop.request_stop();
    });
    char tmpl[] = "/tmp/velkor-h264screen-XXXXXX";
    fs::path dir = ::mkdtemp(tmpl);
    const fs::path tracePath = dir / "frames.txt";
    ::setenv("VELKOR_H264_TRACE", tracePath.c_str(), 1);
    if (!onChange) ::setenv("VELKOR_H264_CAPTURE", "x11grab", 1);
    // Capture on change grabs an unchanged screen only now and then: keep the picture moving.
    std::jthread painter([&](std::stop_token own) {
        auto pd = x11::openDisplay();
        if (!pd) return;
        for (int i = 0; !own.stop_requested(); ++i) {
            colourWindow dot(pd->get(), 200 + 8 * (i % 40), 660, 8, 8, {{0, 0, 8, 8, 0xffffff}});
            std::this_thread::sleep_for(10ms);
        }
    });
    const int64_t startMs = epochNowUs() / 1000;
    auto st = startH264FFmpegToRTP(stop.get_token(), sink, 96, log.sink(), p);
    const int64_t endMs = epochNowUs() / 1000;
    painter.request_stop();
    painter.join();
    ::unsetenv("VELKOR_H264_TRACE");
    ::unsetenv("VELKOR_H264_CAPTURE");
    guard.request_stop();

    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(isContextCanceled(st.error())) << st.error().text();
    EXPECT_TRUE(log.has("[h264] capture format: x11grab")) << log.joined();
    EXPECT_TRUE(log.hasPrefix("[h264] encoders: ")) << log.joined();
    EXPECT_TRUE(log.has("[h264] encoder selected: libx264")) << log.joined();
    // Only encoders that can start are offered: the first one selected streams until the stop.
    int selected = 0;
    for (const auto& l : log.lines()) selected += l.rfind("[h264] encoder selected: ", 0) == 0;
    EXPECT_EQ(selected, 1) << log.joined();
    EXPECT_TRUE(log.hasPrefix("[ffmpeg] ")) << log.joined();
    const std::string display = std::getenv("DISPLAY");
    const std::string argsStart =
        onChange ? "[h264] ffmpeg args: [-loglevel info -copyts -f rawvideo -pix_fmt bgr0 -video_size 640x480 "
                 : "[h264] ffmpeg args: [-loglevel info -copyts -f x11grab -framerate 15 -draw_mouse 0 "
                   "-video_size 640x480 -i " + display + "+200,200 ";
    bool sawArgs = false;
    for (const auto& l : log.lines()) sawArgs = sawArgs || l.rfind(argsStart, 0) == 0;
    EXPECT_TRUE(sawArgs) << log.joined();
    EXPECT_EQ(log.has("[h264] capture: on change, 640x480 at 200,200"), onChange) << log.joined();
    if (!onChange) {
        EXPECT_TRUE(log.has("[h264] capture: x11grab (VELKOR_H264_CAPTURE=x11grab)")) << log.joined();
    }

    ASSERT_GE(sink.d.units.size(), 25u) << log.joined();
    EXPECT_TRUE(sink.d.errors.empty()) << sink.d.errors[0];
    for (const auto& pk : sink.packets) EXPECT_LE(pk.size(), 1200u);

    // Every frame was traced with the wall-clock time FFmpeg grabbed it at, before it was read
    // and sent; its RTP timestamp is the one sent and advanced by the time between captures.
    std::vector<TracedFrame> traced;
    {
        std::ifstream in(tracePath);
        TracedFrame f;
        int key = 0;
        while (in >> f.captureEpochMs >> f.readEpochUs >> f.sentEpochUs >> f.rtpTimestamp >> f.bytes >> key) traced.push_back(f);
    }
    ASSERT_EQ(traced.size(), sink.d.units.size());
    for (size_t i = 0; i < traced.size(); ++i) {
        const auto& f = traced[i];
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_GE(f.captureEpochMs, startMs);
        EXPECT_LE(f.captureEpochMs, f.readEpochUs / 1000 + 1);
        EXPECT_LE(f.readEpochUs, f.sentEpochUs);
        EXPECT_LE(f.sentEpochUs / 1000, endMs);
        EXPECT_EQ(f.rtpTimestamp, sink.d.units[i].timestamp);
        if (i > 0) {
            EXPECT_EQ(f.rtpTimestamp - traced[i - 1].rtpTimestamp,
                      uint32_t(f.captureEpochMs - traced[i - 1].captureEpochMs) * 90);
        }
    }

    // Decode with GStreamer: its depacketiser, not ours.
    writeStream(dir / "in.rtp", sink.packets);
    auto r = runAndCapture({"gst-launch-1.0", "-v", "filesrc", "location=" + (dir / "in.rtp").string(), "!",
                            "application/x-rtp-stream,media=video,clock-rate=90000,encoding-name=H264,payload=96", "!",
                            "rtpstreamdepay", "!", "rtph264depay", "!", "avdec_h264", "!", "videoconvert", "!",
                            "video/x-raw,format=I420", "!", "filesink", "location=" + (dir / "out.yuv").string()},
                           120s);
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(r->status.success()) << r->output;
    EXPECT_TRUE(std::regex_search(r->output, std::regex("width=\\(int\\)640, height=\\(int\\)480"))) << r->output;

    const size_t frameBytes = 640 * 480 * 3 / 2;
    std::ifstream in(dir / "out.yuv", std::ios::binary);
    std::vector<uint8_t> yuv((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(yuv.size() % frameBytes, 0u);
    ASSERT_GE(yuv.size() / frameBytes, 20u);
    // The last frame: BT.601 limited range, red (81, 90, 240) on the left, blue (41, 240, 110) right.
    const uint8_t* f = yuv.data() + yuv.size() - frameBytes;
    auto yuvAt = [&](int x, int y) {
        return std::array<int, 3>{f[y * 640 + x], f[640 * 480 + (y / 2) * 320 + x / 2],
                                  f[640 * 480 + 320 * 240 + (y / 2) * 320 + x / 2]};
    };
    auto nearYuv = [](std::array<int, 3> got, std::array<int, 3> want) {
        for (int i = 0; i < 3; ++i)
            if (std::abs(got[size_t(i)] - want[size_t(i)]) > 14) return false;
        return true;
    };
    auto left = yuvAt(160, 240), right = yuvAt(480, 240);
    EXPECT_TRUE(nearYuv(left, {81, 90, 240})) << left[0] << "," << left[1] << "," << left[2];
    EXPECT_TRUE(nearYuv(right, {41, 240, 110})) << right[0] << "," << right[1] << "," << right[2];
    fs::remove_all(dir);
}
