// The PulseAudio monitor capture against the test environment's private server (default sink
// "vsink", a 48 kHz stereo null sink).
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/linux/pulse/monitor_capture.h"
#include "test_util.h"

namespace velkor::pulse {
namespace {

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
    audio::test::TonePlayer tone(440);
    ASSERT_TRUE(tone.ok());
    auto c = MonitorCapture::open({}, {});
    ASSERT_TRUE(c.ok()) << c.error().text();
    MonitorCapture& cap = **c;
    EXPECT_EQ(cap.sourceName(), "vsink.monitor");
    const auto& l = cap.layout();
    EXPECT_EQ(l.sampleRate, 48000u);
    EXPECT_EQ(l.channels, 2);
    EXPECT_EQ(l.bitsPerSample, 16);
    EXPECT_FALSE(l.isFloat);
    EXPECT_EQ(l.frameBytes, 4);

    ASSERT_TRUE(cap.start().ok());
    // Pieces come as the session takes them; keep reading until the tone shows (the player
    // needs a moment to start) and half a second has been seen.
    std::vector<uint8_t> got;
    bool heard = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((!heard || got.size() < 48000 * 4 / 2) && std::chrono::steady_clock::now() < until) {
        const size_t before = got.size();
        auto n = cap.read(got);
        ASSERT_TRUE(n.ok()) << n.error().text();
        EXPECT_EQ(*n % l.frameBytes, 0u);
        if (*n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        heard = heard || std::any_of(got.begin() + long(before), got.end(), [](uint8_t b) { return b != 0; });
    }
    EXPECT_TRUE(heard);
    EXPECT_GE(got.size(), 48000u * 4 / 2);

    cap.stop();
    std::vector<uint8_t> after;
    auto n = cap.read(after);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 0u);
}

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
        std::optional<audio::test::ScopedEnv> env;
        if (c.server) env.emplace("PULSE_SERVER", c.server);
        std::stop_source stop;
        if (c.stopped) stop.request_stop();
        MonitorCaptureOptions o;
        o.source = c.source;
        auto r = MonitorCapture::open(o, stop.get_token());
        EXPECT_EQ(r.ok() ? std::string() : r.error().text(), c.want);
        if (r.ok()) {
            EXPECT_EQ((*r)->sourceName(), c.source);
        }
    }
}

}  // namespace
}  // namespace velkor::pulse
