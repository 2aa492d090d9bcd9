// Both audio paths end to end with the real parts: the test environment's PulseAudio server
// (default sink "vsink"), a tone played into it, the real FFmpeg, RTP on loopback UDP.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <future>

#include "audio/audio_pipeline.h"
#include "rtp_checks.h"
#include "test_util.h"

namespace velkor::audio {
namespace {

using namespace std::chrono_literals;
using PathFn = Status (*)(std::stop_token, RtpSink&, int, const LogSink&, const AudioPipelineOptions&);

// Payload type handed to every path run here; expectToneStream requires it to be the only payload
// type seen in the stream.
constexpr int kPayloadType = 111;
// Every stop ends FFmpeg at once and waits at most 1 s for its exit report; this is that bound
// with room for a loaded machine.
constexpr auto kStopBound = 5s;

// Runs one audio path on its own thread. Call start, wait on sink, then stopWithin, then
// result.get(). result is declared last, so it is destroyed first. A future from std::async waits
// for its task in its destructor, so the task never outlives the sink, log and stop source it
// reaches through this.
struct PathRun {
    std::stop_source stop;
    test::RecordingSink sink;
    test::LogRecorder log;
    std::future<Status> result;

    // The options are copied into the task. The path gets this run's stop token, sink and log,
    // with the fixed payload type.
    void start(PathFn path, AudioPipelineOptions options = {}) {
        result = std::async(std::launch::async, [this, path, options] {
            return path(stop.get_token(), sink, kPayloadType, log.sink(), options);
        });
    }
    // Stops and answers whether the path ended within the bound.
    bool stopWithin(std::chrono::seconds bound) {
        // A false answer leaves the future still pending. The caller then fails through ASSERT,
        // and the destructor still waits on the task.
        stop.request_stop();
        return result.wait_for(bound) == std::future_status::ready;
    }
    std::string logText() const {
        std::string all;
        // Joins the recorded log lines one per line, so failure messages show the whole log.
        for (const auto& l : log.lines()) all += l + "\n";
        return all;
    }
};

class AudioPipeline : public ::testing::Test {
protected:
    void SetUp() override {
        // Inside the prepared environment (VELKOR_TEST_ENV set), a missing server is a failure;
        // elsewhere the whole fixture is skipped.
        if (!test::pulseAvailable()) {
            if (std::getenv("VELKOR_TEST_ENV")) FAIL() << "the test environment has no PulseAudio server";
            GTEST_SKIP() << "no PulseAudio server (run inside scripts/with-test-env)";
        }
    }
    // A stream of 3 s of 20 ms packets: right header fields and the tone that was played.
    void expectToneStream(const std::vector<std::vector<uint8_t>>& packets, int hz) {
        auto f = test::describeStream(packets);
        EXPECT_EQ(f.payloadTypes, std::vector<int>{kPayloadType});
        EXPECT_EQ(f.sequenceGaps, 0u);
        // 20 ms at 48000 Hz is 960 samples, so 960 must be the only timestamp step seen.
        EXPECT_EQ(f.timestampSteps, std::vector<uint32_t>{960});
        EXPECT_EQ(f.ssrcCount, 1u);
        // Matches the pkt_size=1200 that the FFmpeg RTP output is given.
        EXPECT_LE(f.largest, 1200u);
        const double got = test::decodedToneHz(packets, 1.5);
        // The tolerance is 2% of the played tone, for example ±8.8 Hz at 440 Hz.
        EXPECT_NEAR(got, hz, hz * 0.02);
    }
};

TEST_F(AudioPipeline, EachPathDeliversTheTone) {
    struct Case {
        const char* name;
        PathFn path;
        int hz;
        const char* logged;  // a line part that shows which source was used
    };
    // Each case plays its own frequency, and expectToneStream checks that frequency. A stream
    // still carrying an earlier case's tone would fail.
    const Case cases[] = {
        {"own capture", &startAudioCapturePipeToRTP, 440, "[audio] pulse mix format: 48000 Hz, 2 ch, s16le, 16 bits"},
        {"ffmpeg capture", &startAudioFFmpegCaptureToRTP, 660,
         "[audio] input: pulse device=@DEFAULT_MONITOR@ loopback=1"},
        {"session entry", &startAudioFFmpegToRTP, 880, "[audio] pulse mix format:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TonePlayer tone(c.hz);
        ASSERT_TRUE(tone.ok());
        PathRun run;
        run.start(c.path);
        // 150 packets = 3 s; the first data of an idle null sink can take about 2 s.
        const bool got = run.sink.waitFor(150, 60s);
        ASSERT_TRUE(run.stopWithin(kStopBound));
        Status s = run.result.get();
        EXPECT_TRUE(s.ok()) << s.error().text();
        ASSERT_TRUE(got) << "packets: " << run.sink.count() << "\n" << run.logText();
        expectToneStream(run.sink.packets(), c.hz);
        EXPECT_TRUE(run.log.contains(c.logged)) << run.logText();
        EXPECT_TRUE(run.log.contains("[audio] ffmpeg args: [-loglevel info")) << run.logText();
        EXPECT_FALSE(run.log.contains("fallback")) << run.logText();
        // Checked after the path has returned: ffmpegChildren must report no FFmpeg process left
        // behind.
        EXPECT_EQ(test::ffmpegChildren(tone.pid()), std::vector<pid_t>{});
    }
}

// A capture that synthesises a sine in a given layout at the real-time pace, 10 ms per piece.
class SineCapture : public LoopbackCapture {
public:
    SineCapture(PcmLayout layout, int hz) : layout_(layout), hz_(hz) {}
    PcmLayout layout() const override { return layout_; }
    std::string describe() const override { return "sine"; }
    // Marks time zero; read measures how many frames are due from here.
    Status start() override {
        t0_ = std::chrono::steady_clock::now();
        return {};
    }
    Result<size_t> read(std::vector<uint8_t>& out) override {
        // due is elapsed seconds times the rate, and piece is 10 ms of frames. At 48000 Hz, 25 ms
        // after start due is 1200. With 480 frames already sent, 480+480 ≤ 1200, so one 480-frame
        // piece is written. The next call finds 960+480 > 1200 and returns 0, so the caller must
        // poll again.
        const auto due = uint64_t(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count() *
                                  layout_.sampleRate);
        const uint64_t piece = layout_.sampleRate / 100;
        if (due < frames_ + piece) return size_t{0};
        const size_t before = out.size();
        for (uint64_t i = 0; i < piece; ++i, ++frames_) {
            // The phase comes from the running frame count, so the sine continues across pieces.
            // Each channel gets the same sample, interleaved frame by frame.
            const double v = 0.5 * std::sin(2 * M_PI * hz_ * double(frames_) / layout_.sampleRate);
            for (int ch = 0; ch < layout_.channels; ++ch) putSample(out, v);
        }
        // Returns the number of bytes appended, not frames.
        return out.size() - before;
    }
    void stop() override {}

private:
    // Encodes one sample little-endian in the layout's width. For 8 bits, v=0.5 gives 128+63=191.
    // For 24 bits it is scaled by 8388607, so v=0.5 gives 4194303, written in 3 bytes. Negative
    // values keep their two's-complement low bytes.
    void putSample(std::vector<uint8_t>& out, double v) const {
        auto le = [&](uint64_t bits, int bytes) {
            for (int b = 0; b < bytes; ++b) out.push_back(uint8_t(bits >> (8 * b)));
        };
        if (layout_.isFloat && layout_.bitsPerSample == 32) {
            float f = float(v);
            uint32_t u;
            std::memcpy(&u, &f, 4);
            le(u, 4);
        } else if (layout_.isFloat) {
            uint64_t u;
            std::memcpy(&u, &v, 8);
            le(u, 8);
        } else if (layout_.bitsPerSample == 8) {
            out.push_back(uint8_t(128 + int(v * 127)));
        } else {
            const int bits = layout_.bitsPerSample;
            le(uint64_t(int64_t(v * double((int64_t(1) << (bits - 1)) - 1))), bits / 8);
        }
    }
    PcmLayout layout_;
    int hz_;
    std::chrono::steady_clock::time_point t0_;
    uint64_t frames_ = 0;
};

TEST_F(AudioPipeline, OwnCapturePathReadsEveryMixFormat) {
    // The mix format decides FFmpeg's input arguments: a wrong sample format, rate or channel
    // count would garble the tone or shift its pitch.
    struct Case {
        PcmLayout layout;
        const char* logged;
    };
    const Case cases[] = {
        {{44100, 2, 0, 32, true}, "[audio] pulse mix format: 44100 Hz, 2 ch, f32le, 32 bits"},
        {{48000, 1, 0, 24, false}, "[audio] pulse mix format: 48000 Hz, 1 ch, s24le, 24 bits"},
        {{96000, 2, 0, 64, true}, "[audio] pulse mix format: 96000 Hz, 2 ch, f64le, 64 bits"},
        {{16000, 1, 0, 8, false}, "[audio] pulse mix format: 16000 Hz, 1 ch, u8, 8 bits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        AudioPipelineOptions o;
        // The path reads this synthetic 500 Hz sine instead of the PulseAudio server, so no tone
        // player is needed.
        o.openCapture = [layout = c.layout](std::stop_token) -> Result<std::unique_ptr<LoopbackCapture>> {
            return std::unique_ptr<LoopbackCapture>(new SineCapture(layout, 500));
        };
        PathRun run;
        run.start(&startAudioCapturePipeToRTP, o);
        // 150 packets of 20 ms is the 3 s stream that expectToneStream checks.
        const bool got = run.sink.waitFor(150, 60s);
        ASSERT_TRUE(run.stopWithin(kStopBound));
        EXPECT_TRUE(run.result.get().ok());
        ASSERT_TRUE(got) << run.logText();
        EXPECT_TRUE(run.log.contains(c.logged)) << run.logText();
        expectToneStream(run.sink.packets(), 500);
    }
}

// Each layout must be rejected with its exact error before FFmpeg is started, which is why no
// "ffmpeg args" line may appear.
TEST_F(AudioPipeline, UnusableMixFormatFailsTheOwnCapture) {
    struct Case {
        PcmLayout layout;
        std::string want;
    };
    const Case cases[] = {
        {{48000, 2, 0, 20, false}, "unsupported pcm format: 20 bits"},
        {{48000, 2, 0, 16, true}, "unsupported float format: 16 bits"},
        {{0, 2, 4, 16, false}, "wasapi format is invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        AudioPipelineOptions o;
        o.openCapture = [layout = c.layout](std::stop_token) -> Result<std::unique_ptr<LoopbackCapture>> {
            return std::unique_ptr<LoopbackCapture>(new SineCapture(layout, 500));
        };
        PathRun run;
        run.start(&startAudioCapturePipeToRTP, o);
        // No stop is requested: the path has to end by itself.
        ASSERT_EQ(run.result.wait_for(60s), std::future_status::ready);
        Status s = run.result.get();
        // A success becomes an empty string, so it shows up as a mismatch against the wanted error
        // text.
        EXPECT_EQ(s.ok() ? std::string() : s.error().text(), c.want);
        EXPECT_FALSE(run.log.contains("ffmpeg args")) << run.logText();
    }
}

TEST_F(AudioPipeline, FallsBackToFFmpegCaptureWhenOwnCaptureFails) {
    test::TonePlayer tone(440);
    ASSERT_TRUE(tone.ok());
    AudioPipelineOptions o;
    // An unknown capture source makes the own capture fail. The session entry path must log why,
    // switch to FFmpeg's pulse input and still deliver the tone.
    o.captureSource = "no-such-source";
    PathRun run;
    run.start(&startAudioFFmpegToRTP, o);
    const bool got = run.sink.waitFor(150, 60s);
    ASSERT_TRUE(run.stopWithin(kStopBound));
    EXPECT_TRUE(run.result.get().ok());
    ASSERT_TRUE(got) << run.logText();
    EXPECT_TRUE(run.log.contains(
        "[audio] pulse capture failed, fallback to ffmpeg: pulse: source info: no source named no-such-source"))
        << run.logText();
    EXPECT_TRUE(run.log.contains("[audio] input: pulse device=@DEFAULT_MONITOR@")) << run.logText();
    expectToneStream(run.sink.packets(), 440);
    EXPECT_EQ(test::ffmpegChildren(tone.pid()), std::vector<pid_t>{});
}

TEST_F(AudioPipeline, FFmpegExitDecidesTheFallback) {
    // An FFmpeg that ends by itself: a clean end is the end of the run, a failed one falls back
    // (and the fallback's probe finds no pulse input in this FFmpeg).
    struct Case {
        const char* name;
        const char* body;
        bool fallback;
        std::string want;
    };
    // Both scripts exit after 0.3 s. The clean one also drains its stdin in the background. An
    // empty want means the run must end with an ok status.
    const Case cases[] = {
        {"clean exit", "cat >/dev/null & sleep 0.3\nexit 0\n", false, ""},
        {"failed exit", "sleep 0.3\nexit 3\n", true, "ffmpeg не поддерживает ввод pulse (задайте VELKOR_AUDIO_FMT)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        // findFFmpeg returns this script's path, so the path runs the script as its FFmpeg.
        const std::string fake = dir.script("ffmpeg", c.body);
        AudioPipelineOptions o;
        o.findFFmpeg = [fake]() -> Result<std::string> { return fake; };
        PathRun run;
        run.start(&startAudioFFmpegToRTP, o);
        ASSERT_EQ(run.result.wait_for(60s), std::future_status::ready);
        Status s = run.result.get();
        EXPECT_EQ(s.ok() ? std::string() : s.error().text(), c.want);
        EXPECT_EQ(run.log.contains("[audio] pulse capture failed, fallback to ffmpeg: ffmpeg: exit status 3"),
                  c.fallback)
            << run.logText();
    }
}

TEST_F(AudioPipeline, MissingServerLeavesAudioOff) {
    // Points the PulseAudio clients at a socket that does not exist, so both the own capture and
    // the fallback fail to connect.
    test::ScopedEnv server("PULSE_SERVER", "unix:/nonexistent/velkor/native");
    PathRun run;
    run.start(&startAudioFFmpegToRTP);
    ASSERT_EQ(run.result.wait_for(60s), std::future_status::ready);
    Status s = run.result.get();
    ASSERT_FALSE(s.ok());
    // FFmpeg's own pulse input cannot connect either and exits with an error.
    EXPECT_EQ(s.error().text().rfind("ffmpeg: exit status", 0), 0u) << s.error().text();
    EXPECT_TRUE(run.log.contains("[audio] pulse capture failed, fallback to ffmpeg: pulse: connect: Connection refused"))
        << run.logText();
    EXPECT_EQ(run.sink.count(), 0u);
    EXPECT_EQ(test::ffmpegChildren(), std::vector<pid_t>{});
}

TEST_F(AudioPipeline, MissingFFmpeg) {
    AudioPipelineOptions o;
    // The path is called directly on the test thread with a default stop token. It must return the
    // lookup error with its own prefix and never start anything.
    o.findFFmpeg = []() -> Result<std::string> { return Error("exec: \"ffmpeg\": executable file not found in $PATH"); };
    for (PathFn path : {&startAudioCapturePipeToRTP, &startAudioFFmpegCaptureToRTP}) {
        test::RecordingSink sink;
        Status s = path({}, sink, kPayloadType, [](std::string_view) {}, o);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error().text(),
                  "ffmpeg не найден для аудио: exec: \"ffmpeg\": executable file not found in $PATH");
    }
}

TEST_F(AudioPipeline, TrackErrorEndsThePath) {
    test::TonePlayer tone(440);
    PathRun run;
    // After 5 packets the sink refuses. The path must end on its own with "track closed" and leave
    // no FFmpeg behind.
    run.sink.refuseAfter(5);
    run.start(&startAudioCapturePipeToRTP);
    ASSERT_EQ(run.result.wait_for(60s), std::future_status::ready);
    Status s = run.result.get();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), "track closed");
    EXPECT_EQ(test::ffmpegChildren(tone.pid()), std::vector<pid_t>{});
}

TEST_F(AudioPipeline, StopEndsEachPathWithinItsBoundAndLeavesNoFFmpeg) {
    struct Case {
        const char* name;
        PathFn path;
        // 0 requests the stop right after start, while the path is still setting up.
        size_t packetsFirst;  // stop after this many packets (0: at once)
    };
    const Case cases[] = {
        {"own capture, streaming", &startAudioCapturePipeToRTP, 10},
        {"ffmpeg capture, streaming", &startAudioFFmpegCaptureToRTP, 10},
        {"session entry, streaming", &startAudioFFmpegToRTP, 10},
        {"own capture, starting", &startAudioCapturePipeToRTP, 0},
        {"ffmpeg capture, starting", &startAudioFFmpegCaptureToRTP, 0},
    };
    // One tone plays across all cases.
    test::TonePlayer tone(440);
    ASSERT_TRUE(tone.ok());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PathRun run;
        run.start(c.path);
        if (c.packetsFirst > 0) {
            ASSERT_TRUE(run.sink.waitFor(c.packetsFirst, 60s)) << run.logText();
        }
        ASSERT_TRUE(run.stopWithin(kStopBound)) << run.logText();
        Status s = run.result.get();
        EXPECT_TRUE(s.ok()) << s.error().text();
        // A stop, even during start-up, must never be taken for a failure that triggers the
        // fallback.
        EXPECT_FALSE(run.log.contains("fallback")) << run.logText();
        EXPECT_EQ(test::ffmpegChildren(tone.pid()), std::vector<pid_t>{});
    }
}

}  // namespace
}  // namespace velkor::audio
