// The PulseAudio monitor capture against the test environment's private server (default sink
// "vsink", a 48 kHz stereo null sink).
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "core/process.h"
#include "core/strings.h"
#include "platform/linux/pulse/monitor_capture.h"
#include "test_util.h"

namespace velkor::pulse {
namespace {

// SetUp skips every test when `pactl info` does not answer, except when VELKOR_TEST_ENV is set:
// there a missing server is a failure, so a broken test environment cannot pass quietly as skipped
// tests.
class PulseCapture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!audio::test::pulseAvailable()) {
            if (std::getenv("VELKOR_TEST_ENV")) FAIL() << "the test environment has no PulseAudio server";
            GTEST_SKIP() << "no PulseAudio server (run inside scripts/with-test-env)";
        }
    }
};

TEST_F(PulseCapture, CapturesTheDefaultSinkMonitor) {
    // The tone starts before the capture opens so the monitor has sound to carry; ok() only
    // reports that the ffmpeg child is still running, not that audio reaches the sink yet.
    audio::test::TonePlayer tone(440);
    ASSERT_TRUE(tone.ok());
    // Empty options and an empty stop token select the server's default sink, so with the test
    // server the monitor chosen must be the one of vsink.
    auto c = MonitorCapture::open({}, {});
    ASSERT_TRUE(c.ok()) << c.error().text();
    MonitorCapture& cap = **c;
    EXPECT_EQ(cap.sourceName(), "vsink.monitor");
    // frameBytes follows from the other fields: 2 channels × 16 bits / 8 = 4 bytes per frame.
    const auto& l = cap.layout();
    EXPECT_EQ(l.sampleRate, 48000u);
    EXPECT_EQ(l.channels, 2);
    EXPECT_EQ(l.bitsPerSample, 16);
    EXPECT_FALSE(l.isFloat);
    EXPECT_EQ(l.frameBytes, 4);

    // start() must come before read(); the stop() at the end is then expected to leave nothing
    // more to read.
    ASSERT_TRUE(cap.start().ok());
    // Pieces come as the session takes them; keep reading until the tone shows (the player
    // needs a moment to start) and half a second has been seen.
    std::vector<uint8_t> got;
    // The tone may take a while to reach the sink, so the bytes read before it are zeros; `heard`
    // records the first non-zero byte.
    bool heard = false;
    // The 30 s deadline keeps a silent or stalled capture from hanging the test; the loop ends on
    // whichever comes first.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Half a second at 48 kHz stereo 16-bit is 48000 × 4 / 2 = 96000 bytes, that is 24000 frames.
    while ((!heard || got.size() < 48000 * 4 / 2) && std::chrono::steady_clock::now() < until) {
        // The test uses read() as appending to `got`, so only the bytes past `before` are new and
        // need scanning.
        const size_t before = got.size();
        auto n = cap.read(got);
        ASSERT_TRUE(n.ok()) << n.error().text();
        // Each piece must hold whole frames; a count like 6 here would split a 4-byte frame.
        EXPECT_EQ(*n % l.frameBytes, 0u);
        // A zero count means nothing was ready; the short sleep keeps the loop from spinning on
        // the CPU.
        if (*n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        heard = heard || std::any_of(got.begin() + long(before), got.end(), [](uint8_t b) { return b != 0; });
    }
    EXPECT_TRUE(heard);
    EXPECT_GE(got.size(), 48000u * 4 / 2);

    // After stop() a read must succeed and bring nothing, not fail.
    cap.stop();
    std::vector<uint8_t> after;
    auto n = cap.read(after);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 0u);
}

// Each case gives a source, a server override and a stop state; `want` is the exact error text,
// and empty means open() must succeed.
TEST_F(PulseCapture, OpenFailures) {
    struct Case {
        const char* name;
        const char* server;  // PULSE_SERVER for this case; nullptr keeps the test server
        std::string source;
        bool stopped;
        std::string want;
    };
    const Case cases[] = {
        {"named monitor", nullptr, "vsink.monitor", false, ""},
        {"unknown source", nullptr, "no-such-source", false, "pulse: source info: no source named no-such-source"},
        {"no server", "unix:/nonexistent/velkor/native", "", false, "pulse: connect: Connection refused"},
        {"stopped before the start", nullptr, "", true, "pulse: connect: cancelled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The optional ScopedEnv lives only for one iteration, so PULSE_SERVER is restored before
        // the next case runs.
        std::optional<audio::test::ScopedEnv> env;
        if (c.server) env.emplace("PULSE_SERVER", c.server);
        std::stop_source stop;
        // The stop is requested before open() is called, so open() must notice the token at once
        // and report the cancellation.
        if (c.stopped) stop.request_stop();
        MonitorCaptureOptions o;
        o.source = c.source;
        auto r = MonitorCapture::open(o, stop.get_token());
        // Comparing one string covers both outcomes: success becomes "" and is checked against an
        // empty `want`.
        EXPECT_EQ(r.ok() ? std::string() : r.error().text(), c.want);
        if (r.ok()) {
            // Only the named-monitor case reaches this, and the capture must report the very
            // source it was asked for.
            EXPECT_EQ((*r)->sourceName(), c.source);
        }
    }
}

// Sinks in other sample formats: the capture keeps what FFmpeg reads as raw little-endian PCM,
// widens 24-in-32, lets the server convert the rest to float, and mixes more than two
// channels down to stereo.
TEST_F(PulseCapture, SampleFormatsOfOtherSinks) {
    // `format`, `rate` and `channels` go straight into the pactl arguments; `want` is the layout
    // the capture must choose for that sink.
    struct Case {
        const char* format;
        int rate, channels;
        CaptureLayout want;
    };
    // Example: float32le with 6 channels is mixed down to 2 channels of 32-bit float, so
    // frameBytes is 2 × 4 = 8; s24le mono keeps 24 bits, so 3 bytes per frame.
    const Case cases[] = {
        {"s24le", 44100, 1, {44100, 1, 24, false, 3}},
        {"float32le", 48000, 6, {48000, 2, 32, true, 8}},
        {"s24-32le", 96000, 2, {96000, 2, 32, false, 8}},
        {"s32le", 32000, 2, {32000, 2, 32, false, 8}},
        {"u8", 8000, 1, {8000, 1, 8, false, 1}},
        {"s16be", 48000, 2, {48000, 2, 32, true, 8}},
        {"ulaw", 8000, 1, {8000, 1, 32, true, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        // `&c - cases` is the index of the case, so the sinks are named vfmt_0, vfmt_1 and so on,
        // one distinct name each.
        const std::string sink = std::string("vfmt_") + std::to_string(&c - cases);
        // pactl prints the new module's index, which is kept (trimmed of its newline) to unload
        // that module below.
        auto load = runAndCapture({"pactl", "load-module", "module-null-sink", "sink_name=" + sink,
                                   std::string("format=") + c.format, "rate=" + std::to_string(c.rate),
                                   "channels=" + std::to_string(c.channels)},
                                  std::chrono::seconds(30));
        // The failure message shows pactl's output when it ran and failed, or the error when it
        // could not run at all.
        ASSERT_TRUE(load.ok() && load->status.success()) << (load.ok() ? load->output : load.error().text());
        const std::string module = trim(load->output);
        MonitorCaptureOptions o;
        o.source = sink + ".monitor";
        auto cap = MonitorCapture::open(o, {});
        ASSERT_TRUE(cap.ok()) << cap.error().text();
        const CaptureLayout& l = (*cap)->layout();
        EXPECT_EQ(l.sampleRate, c.want.sampleRate);
        EXPECT_EQ(l.channels, c.want.channels);
        EXPECT_EQ(l.bitsPerSample, c.want.bitsPerSample);
        EXPECT_EQ(l.isFloat, c.want.isFloat);
        EXPECT_EQ(l.frameBytes, c.want.frameBytes);
        // The capture is destroyed before its sink's module is unloaded, so it is not reading from
        // a monitor that goes away.
        cap->reset();
        // The unload result is not checked; only the layout matters to this test.
        [[maybe_unused]] auto unload = runAndCapture({"pactl", "unload-module", module}, std::chrono::seconds(30));
    }
}

}  // namespace
}  // namespace velkor::pulse
