/*
 * Checks how ffmpeg's -encoders and -formats output becomes an encoder list and a capture format
 * under each platform's rules, and how ffmpegProbes runs those probes. Probes go through a runner
 * callback given to ffmpegProbes, and a result of nullopt counts as a failed run. Results are
 * worked out once and shared by every caller, while each call still logs them. VELKOR_CAPTURE_FMT
 * and VELKOR_H264_ENCODER replace a probe when set to a non-blank word. The last test uses the
 * real runner on this machine's ffmpeg.
 */
#include "media/ffmpeg_probe.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "media/ffmpeg_locate.h"
#include "test_log.h"

using namespace velkor;
using namespace velkor::media;
using velkor::media::testing::collectedLog;

namespace {

using strings = std::vector<std::string>;

// Sets or clears an environment variable for the lifetime of the object.
class scopedEnv {
public:
    // A null value clears the variable. The destructor puts back the earlier value, if there was
    // one.
    scopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = getenv(name)) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~scopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace

TEST(ProbeRules, EncoderListFromOutput) {
    struct tc {
        const char* name;
        probeRules rules;
        bool ok;
        std::string output;
        strings want;
    };
    // On Windows, listed names match case-insensitively and come out in the order h264_mf,
    // h264_nvenc, h264_qsv, h264_amf whatever the output order. h264_mf is appended when it is not
    // listed. On Linux only h264_nvenc, h264_qsv and libx264 are taken, hardware first, so
    // libx264rgb and h264_vaapi are ignored. A failed run gives the fallback alone.
    const tc cases[] = {
        {"win nvenc+qsv without mf", windowsProbeRules(), true, " V..... h264_nvenc\n V..... h264_qsv\n",
         {"h264_nvenc", "h264_qsv", "h264_mf"}},
        {"win all four in candidate order", windowsProbeRules(), true, "h264_amf h264_qsv h264_nvenc H264_MF",
         {"h264_mf", "h264_nvenc", "h264_qsv", "h264_amf"}},
        {"win failed run", windowsProbeRules(), false, "h264_nvenc", {"h264_mf"}},
        {"win nothing listed", windowsProbeRules(), true, "libx264", {"h264_mf"}},
        {"linux hardware first", linuxProbeRules(), true, "libx264 libx264rgb h264_nvenc h264_qsv h264_vaapi",
         {"h264_nvenc", "h264_qsv", "libx264"}},
        {"linux only software", linuxProbeRules(), true, "V..... libx264   libx264 H.264", {"libx264"}},
        {"linux failed run", linuxProbeRules(), false, "", {"libx264"}},
    };
    for (const auto& c : cases) EXPECT_EQ(encodersFromProbe(c.ok, c.output, c.rules), c.want) << c.name;
}

TEST(ProbeRules, CaptureFormatFromOutput) {
    // Matching is case-insensitive. A failed run gives the platform default, gdigrab or x11grab,
    // even when the text names another format.
    EXPECT_EQ(captureFormatFromProbe(true, " D  DDAGRAB  Desktop Duplication", windowsProbeRules()), "ddagrab");
    EXPECT_EQ(captureFormatFromProbe(true, " D  gdigrab", windowsProbeRules()), "gdigrab");
    EXPECT_EQ(captureFormatFromProbe(false, "ddagrab", windowsProbeRules()), "gdigrab");
    EXPECT_EQ(captureFormatFromProbe(true, " D  x11grab", linuxProbeRules()), "x11grab");
    EXPECT_EQ(captureFormatFromProbe(false, "", linuxProbeRules()), "x11grab");
}

TEST(ProbeGate, RunsOnceLogsEveryCallAndIgnoresLaterEnvChanges) {
    scopedEnv a("VELKOR_CAPTURE_FMT", nullptr), b("VELKOR_H264_ENCODER", nullptr);
    std::atomic<int> runs{0};
    // Runs are counted across all callers. The 50 ms pause keeps the first probe in progress while
    // the other callers arrive.
    ffmpegProbes p(windowsProbeRules(), [&](const std::string& exe, const strings& args) -> std::optional<std::string> {
        EXPECT_EQ(exe, "/x/ffmpeg");
        ++runs;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let concurrent callers pile up
        if (args == strings{"-hide_banner", "-encoders"}) return "h264_qsv";
        if (args == strings{"-hide_banner", "-formats"}) return "ddagrab";
        ADD_FAILURE() << "unexpected probe arguments";
        return std::nullopt;
    });
    std::vector<std::jthread> callers;
    for (int i = 0; i < 8; ++i)
        callers.emplace_back([&] {
            EXPECT_EQ(p.encoders("/x/ffmpeg", {}), (strings{"h264_qsv", "h264_mf"}));
            EXPECT_EQ(p.captureFormat("/x/ffmpeg", {}), "ddagrab");
        });
    callers.clear();
    // Eight callers, yet only one -encoders run and one -formats run.
    EXPECT_EQ(runs.load(), 2);

    // Overrides set after the first probe have no effect: the cached results stay and are logged
    // again for this call.
    scopedEnv c("VELKOR_CAPTURE_FMT", "gdigrab"), d("VELKOR_H264_ENCODER", "libx264");
    collectedLog log;
    EXPECT_EQ(p.captureFormat("/x/ffmpeg", log.sink()), "ddagrab");
    EXPECT_EQ(p.encoders("/x/ffmpeg", log.sink()), (strings{"h264_qsv", "h264_mf"}));
    EXPECT_EQ(log.lines(), (strings{"[h264] capture format: ddagrab", "[h264] encoders: h264_qsv,h264_mf"}));
    EXPECT_EQ(runs.load(), 2);
}

TEST(ProbeGate, EnvironmentOverrides) {
    struct tc {
        const char* name;
        const char* captureEnv;
        const char* encoderEnv;
        std::string wantCapture;
        strings wantEncoders;
        int wantRuns;
    };
    // Values are trimmed of surrounding spaces and tabs and taken without checking. Blank values
    // act as unset, so both probes run and, since they fail, give the Windows defaults.
    const tc cases[] = {
        {"arbitrary words taken verbatim, no probe", "  someword ", " h264_foo\t", "someword", {"h264_foo"}, 0},
        {"blanks count as unset", "   ", " \t ", "gdigrab", {"h264_mf"}, 2},
        {"unset", nullptr, nullptr, "gdigrab", {"h264_mf"}, 2},
    };
    for (const auto& c : cases) {
        scopedEnv a("VELKOR_CAPTURE_FMT", c.captureEnv), b("VELKOR_H264_ENCODER", c.encoderEnv);
        int runs = 0;
        ffmpegProbes p(windowsProbeRules(), [&](const std::string&, const strings&) -> std::optional<std::string> {
            ++runs;
            return std::nullopt;  // a failed run: defaults
        });
        collectedLog log;
        EXPECT_EQ(p.captureFormat("ffmpeg", log.sink()), c.wantCapture) << c.name;
        EXPECT_EQ(p.encoders("ffmpeg", log.sink()), c.wantEncoders) << c.name;
        // Zero runs when both overrides hold, and two when each probe had to run.
        EXPECT_EQ(runs, c.wantRuns) << c.name;
        EXPECT_TRUE(log.has("[h264] capture format: " + c.wantCapture)) << c.name;
    }
}

TEST(ProbeRunner, RealFFmpegAndMissingExecutable) {
    auto exe = findFFmpeg();
    ASSERT_TRUE(exe.ok()) << exe.error().text();
    auto run = defaultProbeRunner();
    auto out = run(*exe, {"-hide_banner", "-encoders"});
    ASSERT_TRUE(out.has_value());
    EXPECT_NE(out->find("libx264"), std::string::npos);
    auto list = encodersFromProbe(true, *out, linuxProbeRules());
    EXPECT_EQ(list.back(), "libx264");

    // A missing executable gives no output, the same as a failed run.
    EXPECT_FALSE(run("/nonexistent/ffmpeg", {"-hide_banner", "-formats"}).has_value());
    // A non-zero exit status is a failed probe.
    EXPECT_FALSE(run(*exe, {"-hide_banner", "-no-such-option"}).has_value());
}
