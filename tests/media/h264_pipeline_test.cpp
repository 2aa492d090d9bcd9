// The encoder loop with stand-in FFmpeg processes (/bin/sh scripts): clean end, falling
// through encoders, a restart for a viewer's key-frame request, the stall watchdog, the desktop-duplication retry rules, cancellation and
// sink errors. The real FFmpeg runs in h264_screen_test.cpp.
#include "media/h264_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "core/process.h"
#include "media/ffmpeg_locate.h"
#include "rtp_depacketizer.h"
#include "test_log.h"

using namespace velkor;
using namespace velkor::media;
using velkor::media::testing::collectedLog;
using velkor::media::testing::depacketizer;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class recordingSink : public RtpSink {
public:
    Status writeRtp(std::span<const uint8_t> p) override {
        std::lock_guard lk(mu);
        if (failAfter >= 0 && count >= failAfter) return Error("track closed");
        ++count;
        d.push(p);
        if (count == keyRequestAtPacket) ++keyRequests;
        return {};
    }
    uint64_t keyFrameRequests() const override { return keyRequests.load(); }
    int packets() {
        std::lock_guard lk(mu);
        return count;
    }
    std::mutex mu;
    depacketizer d;
    int count = 0;
    int failAfter = -1;
    int keyRequestAtPacket = -1;  // the viewer asks for a key frame when this packet arrives
    std::atomic<uint64_t> keyRequests{0};
};

class H264Pipeline : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/velkor-h264-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        stream_ = dir_ + "/sample.flv";
        auto exe = findFFmpeg();
        ASSERT_TRUE(exe.ok());
        // 30 frames, a key frame every 10, in FLV: what the pipeline gets.
        auto r = runAndCapture({*exe, "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                "testsrc2=size=320x240:rate=10", "-frames:v", "30", "-c:v", "libx264", "-profile:v",
                                "baseline", "-preset", "ultrafast", "-g", "10", "-bf", "0", "-f", "flv",
                                stream_},
                               60s);
        ASSERT_TRUE(r.ok() && r->status.success()) << (r.ok() ? r->output : r.error().text());
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    // Scripts by encoder name; "<name>+dda" for the desktop-duplication attempt.
    h264RunHooks hooks(std::vector<std::string> encoders, std::string captureFormat = "gdigrab") {
        h264RunHooks h;
        h.findFFmpeg = []() -> Result<std::string> { return std::string("/bin/sh"); };
        h.captureFormat = [captureFormat](const std::string&, const LogSink& log) {
            logLine(log, "[h264] capture format: " + captureFormat);
            return captureFormat;
        };
        h.encoders = [encoders](const std::string&, const LogSink&) { return encoders; };
        h.buildArgs = [this](const h264Params&, const std::string& enc, bool dda) {
            std::lock_guard lk(mu_);
            calls_.push_back(enc + (dda ? "+dda" : ""));
            auto it = scripts_.find(calls_.back());
            std::string script = it != scripts_.end() ? it->second : scripts_.at(enc);
            return std::vector<std::string>{"-c", script, dda ? "ddagrab" : "gdigrab"};
        };
        h.startChild = [](const std::string& exe, const std::vector<std::string>& args, std::stop_token stop,
                          const LogSink& log) {
            return ffmpegChild::start(exe, args, std::move(stop), log, "[h264]", {.pipeStdout = true});
        };
        return h;
    }
    std::vector<std::string> calls() {
        std::lock_guard lk(mu_);
        return calls_;
    }

    static std::string cat() { return "cat " + stream_; }
    static inline std::string dir_, stream_;
    std::mutex mu_;
    std::map<std::string, std::string> scripts_;
    std::vector<std::string> calls_;
    collectedLog log_;
    recordingSink sink_;
    std::stop_source stop_;
};

}  // namespace

TEST_F(H264Pipeline, CleanEndSendsEveryCompleteAccessUnit) {
    scripts_["good"] = cat();
    // A nominal rate of 15 fps: the stream's own frame times (10 fps) set the RTP timestamps.
    auto st = runH264Pipeline(stop_.get_token(), sink_, 102, log_.sink(), {.FPS = 15}, hooks({"good"}));
    ASSERT_TRUE(st.ok()) << st.error().text();
    EXPECT_TRUE(log_.has("[h264] encoder selected: good"));
    EXPECT_TRUE(log_.has("[h264] stream finished cleanly"));
    EXPECT_TRUE(log_.hasPrefix("[h264] ffmpeg args: [-c cat "));
    EXPECT_TRUE(sink_.d.errors.empty()) << sink_.d.errors[0];
    // Every one of the 30 frames arrives, the last one included.
    ASSERT_EQ(sink_.d.units.size(), 30u);
    for (size_t i = 1; i < sink_.d.units.size(); ++i)
        EXPECT_EQ(sink_.d.units[i].timestamp - sink_.d.units[i - 1].timestamp, 9000u);
    // Key frames start with SPS and PPS (carried in a STAP-A).
    EXPECT_EQ(sink_.d.units[0].nalus.at(0)[0] & 0x1f, 7);
    EXPECT_EQ(sink_.d.units[0].nalus.at(1)[0] & 0x1f, 8);
    EXPECT_EQ(sink_.d.units[10].nalus.at(0)[0] & 0x1f, 7);
    for (const auto& p : sink_.d.packets) EXPECT_EQ(p.payloadType, 102);
}

TEST_F(H264Pipeline, FailedEncoderFallsThroughWithOnePacketiser) {
    scripts_["bad"] = cat() + " | head -c 20000; echo 'Unknown encoder' >&2; exit 1";
    scripts_["good"] = cat();
    auto st = runH264Pipeline(stop_.get_token(), sink_, 96, log_.sink(), {.FPS = 10}, hooks({"bad", "good"}));
    ASSERT_TRUE(st.ok()) << st.error().text();
    EXPECT_TRUE(log_.has("[ffmpeg] Unknown encoder"));
    EXPECT_TRUE(log_.has("[h264] stream finished with error: exit status 1"));
    EXPECT_TRUE(log_.has("[h264] codec_failed:h264 err=exit status 1"));
    EXPECT_TRUE(log_.has("[h264] encoder selected: good"));
    // Sequence numbers, SSRC and timestamps carry on across encoders (the depacketiser checks
    // sequence gaps and SSRC changes).
    EXPECT_TRUE(sink_.d.errors.empty()) << sink_.d.errors[0];
    EXPECT_GT(sink_.d.units.size(), 30u);
}

TEST_F(H264Pipeline, AllEncodersFailedReturnsTheLastError) {
    scripts_["a"] = "exit 1";
    scripts_["b"] = "exit 2";
    auto st = runH264Pipeline(stop_.get_token(), sink_, 96, log_.sink(), {}, hooks({"a", "b"}));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text(), "exit status 2");
    EXPECT_EQ(calls(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(H264Pipeline, MissingFFmpegIsWrapped) {
    auto h = hooks({"x"});
    h.findFFmpeg = []() -> Result<std::string> { return Error("exec: \"ffmpeg\": executable file not found in $PATH"); };
    auto st = runH264Pipeline(stop_.get_token(), sink_, 96, log_.sink(), {}, h);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text(),
              "ffmpeg не найден в PATH (нужен для H264 прототипа): exec: \"ffmpeg\": executable file not found in $PATH");
    ASSERT_NE(st.error().cause(), nullptr);
}

TEST_F(H264Pipeline, StallWatchdogKillsAndMovesOn) {
    scripts_["stuck"] = "exec sleep 60";
    scripts_["good"] = cat();
    auto h = hooks({"stuck", "good"});
    h.stallLimit = 300ms;
    h.watchdogPeriod = 100ms;
    auto t0 = std::chrono::steady_clock::now();
    auto st = runH264Pipeline(stop_.get_token(), sink_, 96, log_.sink(), {}, h);
    ASSERT_TRUE(st.ok()) << st.error().text();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
    EXPECT_TRUE(log_.has("[h264] stall >5s without frames, restarting ffmpeg"));
    EXPECT_TRUE(log_.hasPrefix("[h264] stream finished with error: signal: "));
}

TEST_F(H264Pipeline, DesktopDuplicationRetryRules) {
    struct tc {
        const char* name;
        std::string captureFormat;
        h264Params params;
        bool startFails;  // the duplication start itself fails with a "ddagrab" error
        std::vector<std::string> wantCalls;
        std::vector<std::string> wantLines;
    };
    const tc cases[] = {
        {"early failure retried with gdigrab", "ddagrab", {.DrawMouse = true}, false, {"enc+dda", "enc"},
         {"[h264] ddagrab failed early, retry with gdigrab", "[h264] stream finished cleanly"}},
        {"start failure falls back", "ddagrab", {.DrawMouse = true}, true, {"enc+dda", "enc"},
         {"[h264] ddagrab not available, fallback to gdigrab", "[h264] stream finished cleanly"}},
        {"all displays: never tried", "ddagrab", {.DrawMouse = true, .CaptureAll = true}, false, {"enc"},
         {"[h264] stream finished cleanly"}},
        {"display left of the primary: never tried", "ddagrab", {.DrawMouse = true, .CaptureX = -1280}, false, {"enc"},
         {"[h264] stream finished cleanly"}},
        {"not offered by the probe", "gdigrab", {.DrawMouse = true}, false, {"enc"}, {"[h264] stream finished cleanly"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lk(mu_);
            calls_.clear();
        }
        collectedLog log;
        recordingSink sink;
        scripts_["enc+dda"] = "echo 'Could not create duplication' >&2; exit 1";
        scripts_["enc"] = cat();
        auto h = hooks({"enc"}, c.captureFormat);
        h.ddagrabCapable = true;
        h.ddagrabEarlyLimit = 60s;  // "early" even on a heavily loaded machine
        if (c.startFails) {
            auto inner = h.startChild;
            h.startChild = [inner](const std::string& exe, const std::vector<std::string>& args, std::stop_token stop,
                                   const LogSink& log) -> Result<std::unique_ptr<ffmpegChild>> {
                if (args.back() == "ddagrab") return Error("start ddagrab: not supported");
                return inner(exe, args, std::move(stop), log);
            };
        }
        auto st = runH264Pipeline(stop_.get_token(), sink, 96, log.sink(), c.params, h);
        EXPECT_TRUE(st.ok()) << st.error().text();
        EXPECT_EQ(calls(), c.wantCalls);
        for (const auto& l : c.wantLines) EXPECT_TRUE(log.has(l)) << l << "\n" << log.joined();
        EXPECT_FALSE(log.hasPrefix("[h264] stream finished with error")) << log.joined();
    }
}

TEST_F(H264Pipeline, LateDesktopDuplicationFailureIsNotRetried) {
    scripts_["enc+dda"] = "exit 1";
    scripts_["enc"] = cat();
    auto h = hooks({"enc"}, "ddagrab");
    h.ddagrabCapable = true;
    h.ddagrabEarlyLimit = 0ms;
    auto st = runH264Pipeline(stop_.get_token(), sink_, 96, log_.sink(), {.DrawMouse = true}, h);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(calls(), (std::vector<std::string>{"enc+dda"}));
    EXPECT_TRUE(log_.has("[h264] stream finished with error: exit status 1"));
}

TEST_F(H264Pipeline, DesktopDuplicationRequestedOnlyWhereItExists) {
    scripts_["enc"] = cat();
    auto h = hooks({"enc"}, "x11grab");
    h.ddagrabRequested = true;  // VELKOR_USE_DDAGRAB on a machine without it
    h.ddagrabCapable = false;
    auto st = runH264Pipeline(stop_.get_token(), sink_, 96, log_.sink(), {.DrawMouse = true}, h);
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(calls(), (std::vector<std::string>{"enc"}));
}

TEST_F(H264Pipeline, CancellationEndsARunningStreamPromptly) {
    scripts_["live"] = cat() + "; exec sleep 60";
    scripts_["next"] = cat();
    std::jthread stopper([&] {
        while (sink_.packets() == 0) std::this_thread::sleep_for(5ms);
        stop_.request_stop();
    });
    auto t0 = std::chrono::steady_clock::now();
    auto st = runH264Pipeline(stop_.get_token(), sink_, 96, log_.sink(), {}, hooks({"live", "next"}));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    ASSERT_FALSE(st.ok());
    // The killed process is logged, and the next encoder cannot start once the context ended.
    EXPECT_TRUE(isContextCanceled(st.error())) << st.error().text();
    EXPECT_TRUE(log_.hasPrefix("[h264] encoder next failed to start: ")) << log_.joined();
    EXPECT_FALSE(log_.has("[h264] stream finished cleanly"));
}

TEST_F(H264Pipeline, SinkErrorEndsTheEncoderRun) {
    scripts_["enc"] = cat() + "; cat " + stream_;
    sink_.failAfter = 5;
    auto st = runH264Pipeline(stop_.get_token(), sink_, 96, log_.sink(), {}, hooks({"enc"}));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text(), "track closed");
    EXPECT_TRUE(log_.has("[h264] stream finished with error: track closed"));
    EXPECT_TRUE(log_.has("[h264] codec_failed:h264 err=track closed"));
}

TEST_F(H264Pipeline, KeyFrameRequestRestartsTheEncoderWhenItsNextKeyFrameIsFarAway) {
    // The stand-in starts in milliseconds; the group's next key frame is frames away (a key frame
    // every 10 frames at 10 fps): the encoder is restarted, and the new one begins with a key
    // frame. The request arrives with the third frame's packets.
    scripts_["enc"] = cat();
    {
        // Packets of the first frames: count them from a clean run of the same stream.
        recordingSink probe;
        ASSERT_TRUE(runH264Pipeline(stop_.get_token(), probe, 96, {}, {.FPS = 10}, hooks({"enc"})).ok());
        ASSERT_GE(probe.d.units.size(), 3u);
        size_t packets = 0;
        for (const auto& p : probe.d.packets) packets += p.timestamp - probe.d.units[0].timestamp <= 2 * 9000u;
        sink_.keyRequestAtPacket = int(packets);
    }
    auto st = runH264Pipeline(stop_.get_token(), sink_, 96, log_.sink(), {.FPS = 10}, hooks({"enc"}));
    ASSERT_TRUE(st.ok()) << st.error().text();
    EXPECT_TRUE(log_.hasPrefix("[h264] key frame requested by the viewer: encoder restarted (start-up "));
    EXPECT_EQ(calls(), (std::vector<std::string>{"enc", "enc", "enc"}));  // the probe run, then two
    EXPECT_TRUE(sink_.d.errors.empty()) << sink_.d.errors[0];
    // Three frames of the first encoder, then the whole stream of the second one, which starts
    // with a key frame (SPS first) right after the request; numbering carries on.
    ASSERT_EQ(sink_.d.units.size(), 33u);
    EXPECT_EQ(sink_.d.units[3].nalus.at(0)[0] & 0x1f, 7);
    // The new encoder's times start afresh: its first frame follows by the time that passed.
    EXPECT_GT(int32_t(sink_.d.units[3].timestamp - sink_.d.units[2].timestamp), 0);
    EXPECT_EQ(sink_.d.units[4].timestamp - sink_.d.units[3].timestamp, 9000u);
}
