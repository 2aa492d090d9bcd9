// Test-start of the listed hardware encoders: the selection with scripted checks, the real check
// against a stand-in executable that fails or hangs, and the real FFmpeg of this machine.
#include "media/encoder_check.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/process.h"
#include "core/strings.h"
#include "media/ffmpeg_locate.h"
#include "media/ffmpeg_probe.h"
#include "test_log.h"

using namespace velkor;
using namespace velkor::media;
using velkor::media::testing::collectedLog;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using strings = std::vector<std::string>;

// Clears an environment variable, or sets it when a value is given, and on destruction restores
// the earlier value or its absence. The name pointer is kept, so it must outlive the object.
class scopedUnset {
public:
    explicit scopedUnset(const char* name) : name_(name) {
        // The earlier value is saved before unsetting. The two-argument form then sets the new
        // value on top.
        if (const char* v = getenv(name)) old_ = v;
        unsetenv(name);
    }
    scopedUnset(const char* name, const char* value) : scopedUnset(name) { setenv(name, value, 1); }
    ~scopedUnset() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A private folder removed on destruction.
class tempDir {
public:
    tempDir() {
        // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable array.
        char tmpl[] = "/tmp/velkor-enccheck-XXXXXX";
        const char* p = ::mkdtemp(tmpl);
        if (!p) throw std::runtime_error("mkdtemp failed");
        path_ = p;
    }
    ~tempDir() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing when removal fails.
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// "ok" passes; anything else is the failure text; "throw" throws.
encoderCheck scriptedCheck(std::map<std::string, std::string> outcome, std::mutex& mu, strings& checked) {
    // Each call asserts the executable path handed to the selection and records the encoder under
    // the shared mutex, since checks may run on several threads. It then maps the scripted outcome
    // to a status. An encoder absent from the map is reported as an error.
    return [outcome = std::move(outcome), &mu, &checked](const std::string& exe, const std::string& enc) -> Status {
        EXPECT_EQ(exe, "/x/ffmpeg");
        {
            std::lock_guard lk(mu);
            checked.push_back(enc);
        }
        auto it = outcome.find(enc);
        if (it == outcome.end()) return Error("unexpected check of " + enc);
        if (it->second == "throw") throw std::runtime_error("boom");
        if (it->second == "ok") return {};
        return Error(it->second);
    };
}

// True when the process no longer exists or is only a zombie waiting to be reaped.
bool processGone(pid_t pid) {
    // Signal 0 only probes. A failure means there is no process with this pid to signal.
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(stat)), {});
    // The state letter sits two characters after the last ')', because the command name in
    // parentheses may itself contain ')'.
    auto close = s.rfind(')');
    return close == std::string::npos || (close + 2 < s.size() && s[close + 2] == 'Z');  // reaped or a zombie
}

}  // namespace

TEST(EncoderSelection, DropsFailingEncodersKeepsOrderAndNeverChecksTheFallback) {
    struct tc {
        const char* name;
        strings listed;
        std::string fallback;
        std::map<std::string, std::string> outcome;
        strings wantUsable;
        strings wantDropped;
    };
    // Dropped entries read "[h264] encoder <name> unusable: <reason>". Usable keeps the listed
    // order minus the failures, and the fallback stays wherever it was listed, even first.
    const tc cases[] = {
        {"no hardware here",
         {"h264_nvenc", "h264_qsv", "libx264"},
         "libx264",
         {{"h264_nvenc", "exit status 1: Cannot load libcuda.so.1"}, {"h264_qsv", "no result within 3500 ms, stopped"}},
         {"libx264"},
         {"[h264] encoder h264_nvenc unusable: exit status 1: Cannot load libcuda.so.1",
          "[h264] encoder h264_qsv unusable: no result within 3500 ms, stopped"}},
        {"one card works", {"h264_nvenc", "h264_qsv", "libx264"}, "libx264",
         {{"h264_nvenc", "ok"}, {"h264_qsv", "exit status 1: unsupported"}}, {"h264_nvenc", "libx264"},
         {"[h264] encoder h264_qsv unusable: exit status 1: unsupported"}},
        {"all work", {"h264_nvenc", "h264_qsv", "libx264"}, "libx264", {{"h264_nvenc", "ok"}, {"h264_qsv", "ok"}},
         {"h264_nvenc", "h264_qsv", "libx264"}, {}},
        {"fallback listed first is kept first", {"h264_mf", "h264_nvenc", "h264_amf"}, "h264_mf",
         {{"h264_nvenc", "ok"}, {"h264_amf", "signal: killed"}}, {"h264_mf", "h264_nvenc"},
         {"[h264] encoder h264_amf unusable: signal: killed"}},
        {"a throwing check counts as a failure", {"h264_qsv", "libx264"}, "libx264", {{"h264_qsv", "throw"}},
         {"libx264"}, {"[h264] encoder h264_qsv unusable: check failed: boom"}},
        {"only the fallback: nothing to check", {"libx264"}, "libx264", {}, {"libx264"}, {}},
    };
    for (const auto& c : cases) {
        std::mutex mu;
        strings checked;
        auto sel = selectUsableEncoders("/x/ffmpeg", c.listed, c.fallback, scriptedCheck(c.outcome, mu, checked));
        EXPECT_EQ(sel.usable, c.wantUsable) << c.name;
        EXPECT_EQ(sel.dropped, c.wantDropped) << c.name;
        // Every listed encoder except the fallback must be checked exactly once. The set
        // comparison proves that all were covered, and the size comparison rules out repeats.
        std::set<std::string> want;
        for (const auto& e : c.listed)
            if (e != c.fallback) want.insert(e);
        EXPECT_EQ(std::set<std::string>(checked.begin(), checked.end()), want) << c.name;
        EXPECT_EQ(checked.size(), want.size()) << c.name;
    }
}

TEST(EncoderSelection, ChecksRunAtTheSameTime) {
    // Each check waits until all three have started; run one after another, the first would
    // give up waiting and report that.
    std::mutex mu;
    std::condition_variable cv;
    int started = 0;
    auto check = [&](const std::string&, const std::string&) -> Status {
        std::unique_lock lk(mu);
        ++started;
        cv.notify_all();
        // Waits for all three non-fallback checks to have started. Run one after another, the
        // first would time out, and its encoder would be dropped with this text.
        if (!cv.wait_for(lk, 30s, [&] { return started == 3; })) return Error("ran alone");
        return {};
    };
    auto sel = selectUsableEncoders("/x/ffmpeg", {"h264_nvenc", "h264_qsv", "h264_amf", "libx264"}, "libx264", check);
    EXPECT_EQ(sel.usable, (strings{"h264_nvenc", "h264_qsv", "h264_amf", "libx264"}));
    EXPECT_TRUE(sel.dropped.empty()) << sel.dropped[0];
}

TEST(EncoderSelection, ProbeTestStartsOnceAndLogsDroppedEncodersEveryCall) {
    scopedUnset env("VELKOR_H264_ENCODER");
    std::atomic<int> runs{0}, checks{0};
    // Counts listing runs. The text offers two hardware encoders and libx264.
    auto runner = [&](const std::string&, const strings&) -> std::optional<std::string> {
        ++runs;
        return " V....D h264_nvenc  NVIDIA NVENC H.264 encoder\n V....D h264_qsv  H.264 (Intel Quick Sync Video)\n"
               " V....D libx264  libx264 H.264\n";
    };
    // Both hardware encoders fail, so only libx264 survives. The pause on h264_qsv keeps the first
    // caller's probe busy while the other callers arrive.
    auto check = [&](const std::string&, const std::string& enc) -> Status {
        ++checks;
        if (enc == "h264_qsv") {
            std::this_thread::sleep_for(200ms);  // a hang the real check ends at its limit
            return Error("no result within 3500 ms, stopped");
        }
        return Error("exit status 1: Cannot load libcuda.so.1");
    };
    ffmpegProbes p(linuxProbeRules(), runner, check);
    const strings wantLog{"[h264] encoder h264_nvenc unusable: exit status 1: Cannot load libcuda.so.1",
                          "[h264] encoder h264_qsv unusable: no result within 3500 ms, stopped",
                          "[h264] encoders: libx264"};
    // Four callers run at once, each with its own log. Every log must receive both dropped lines
    // and the final list, although the listing and checks run only once.
    std::vector<std::jthread> callers;
    std::vector<collectedLog> logs(4);
    for (auto& log : logs)
        callers.emplace_back([&] { EXPECT_EQ(p.encoders("/x/ffmpeg", log.sink()), strings{"libx264"}); });
    // Clearing the jthreads joins them, so all calls have returned before the logs are read.
    callers.clear();
    for (const auto& log : logs) EXPECT_EQ(log.lines(), wantLog);
    // An empty sink is accepted, and the earlier result comes back.
    EXPECT_EQ(p.encoders("/x/ffmpeg", {}), strings{"libx264"});
    // There is one listing and there are two checks in total: libx264 is the fallback and is never
    // checked.
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(checks.load(), 2);
}

TEST(EncoderSelection, NoTestStartForTheOverrideOrAFailedListing) {
    struct tc {
        const char* name;
        const char* env;
        bool listingRuns;
        strings want;
    };
    const tc cases[] = {
        {"override taken as it is", "h264_qsv", true, {"h264_qsv"}},
        {"listing failed: the fallback alone", nullptr, false, {"libx264"}},
    };
    for (const auto& c : cases) {
        // The optional is engaged in either form, so the variable is set or cleared for this case
        // and restored afterwards.
        std::optional<scopedUnset> env;
        if (c.env) env.emplace("VELKOR_H264_ENCODER", c.env);
        else env.emplace("VELKOR_H264_ENCODER");
        int checks = 0;
        ffmpegProbes p(
            linuxProbeRules(),
            [&](const std::string&, const strings&) -> std::optional<std::string> {
                // The override case is given a listing that would yield other encoders, so its
                // result shows that the override wins.
                if (c.listingRuns) return "h264_nvenc h264_qsv libx264";
                return std::nullopt;
            },
            [&](const std::string&, const std::string&) -> Status {
                ++checks;
                return Error("unusable");
            });
        collectedLog log;
        EXPECT_EQ(p.encoders("/x/ffmpeg", log.sink()), c.want) << c.name;
        // Neither path may test-start an encoder, and the log holds only the final list.
        EXPECT_EQ(checks, 0) << c.name;
        EXPECT_EQ(log.lines(), strings{"[h264] encoders: " + join(c.want, ",")}) << c.name;
    }
}

TEST(EncoderCheck, StandInExecutableFailsHangsOrEncodes) {
    tempDir dir;
    const fs::path exe = dir.path() / "ffmpeg";
    const fs::path pidFile = dir.path() / "sleeper.pid";
    {
        // The encoder name follows "-c:v". A hanging encoder leaves a grandchild in the process
        // group, which the check must end together with the child.
        std::ofstream s(exe);
        // The script takes the word after -c:v as the encoder. h264_nvenc prints two error lines
        // and exits 1. h264_qsv starts a background sleep, records its pid and waits on it.
        // h264_amf kills itself with SIGKILL. Anything else exits 0.
        s << "#!/bin/sh\n"
             "enc=\n"
             "while [ $# -gt 0 ]; do [ \"$1\" = -c:v ] && enc=$2; shift; done\n"
             "case $enc in\n"
             "  h264_nvenc) echo '[h264_nvenc @ 0x1] Cannot load libcuda.so.1' >&2;"
             " echo 'Error initializing output stream 0:0' >&2; exit 1 ;;\n"
             "  h264_qsv) sleep 60 & echo $! > '" << pidFile.string() << "'; wait ;;\n"
             "  h264_amf) kill -9 $$ ;;\n"
             "  *) exit 0 ;;\n"
             "esac\n";
    }
    // owner_all lets this user run the script.
    fs::permissions(exe, fs::perms::owner_all);
    // A 500 ms limit keeps the hanging case short.
    auto check = defaultEncoderCheck(500ms);

    EXPECT_TRUE(check(exe.string(), "libx264").ok());
    auto nvenc = check(exe.string(), "h264_nvenc");
    ASSERT_FALSE(nvenc.ok());
    // Only the first stderr line follows the exit status in the expected text.
    EXPECT_EQ(nvenc.error().text(), "exit status 1: [h264_nvenc @ 0x1] Cannot load libcuda.so.1");
    auto amf = check(exe.string(), "h264_amf");
    ASSERT_FALSE(amf.ok());
    // A child killed by a signal is described the same way ExitStatus describes code -1 with
    // SIGKILL.
    EXPECT_EQ(amf.error().text(), (ExitStatus{-1, SIGKILL}.describe()));

    auto qsv = check(exe.string(), "h264_qsv");
    ASSERT_FALSE(qsv.ok());
    // The message names the limit given to defaultEncoderCheck.
    EXPECT_EQ(qsv.error().text(), "no result within 500 ms, stopped");
    std::ifstream pf(pidFile);
    pid_t sleeper = 0;
    ASSERT_TRUE(pf >> sleeper);
    bool gone = false;
    // Polls up to 200 times at 50 ms, about 10 seconds, for the background sleep to end.
    for (int i = 0; i < 200 && !(gone = processGone(sleeper)); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(gone) << "the hanging encoder's grandchild " << sleeper << " still runs";

    auto missing = check((dir.path() / "no-such-ffmpeg").string(), "h264_qsv");
    ASSERT_FALSE(missing.ok());
    // rfind at position 0 tests for a prefix. A path that cannot be run fails at start.
    EXPECT_EQ(missing.error().text().rfind("start: ", 0), 0u) << missing.error().text();
}

TEST(EncoderCheck, RealFFmpegListsOnlyEncodersThatEncode) {
    scopedUnset env("VELKOR_H264_ENCODER");
    auto exe = findFFmpeg();
    ASSERT_TRUE(exe.ok()) << exe.error().text();
    // Uses the real runner and check on the ffmpeg found on this machine. The override was cleared
    // above, so the probe and checks actually run.
    ffmpegProbes p(linuxProbeRules(), defaultProbeRunner(), defaultEncoderCheck());
    collectedLog log;
    auto t0 = std::chrono::steady_clock::now();
    auto list = p.encoders(*exe, log.sink());
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // Prints the time taken and the log for inspection. Nothing is asserted about the time.
    std::cout << "encoder probe with test-starts: " << ms << " ms\n" << log.joined();

    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.back(), "libx264");
    EXPECT_TRUE(log.has("[h264] encoders: " + join(list, ","))) << log.joined();

    // Every kept encoder turns frames into an H.264 stream here, checked apart from the probe.
    for (const auto& enc : list) {
        // Encodes two frames of a black 256x144 source at 5 fps, as nv12, into a raw H.264 stream
        // on stdout, with a 60 second limit.
        auto r = runAndCapture({*exe, "-hide_banner", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                "color=c=black:s=256x144:r=5", "-frames:v", "2", "-pix_fmt", "nv12", "-c:v", enc, "-f",
                                "h264", "-"},
                               60s, false);
        ASSERT_TRUE(r.ok()) << enc;
        EXPECT_TRUE(r->status.success()) << enc << ": " << r->status.describe();
        // 00 00 01 is the H.264 Annex B start code, so finding it shows that a stream was written.
        EXPECT_NE(r->output.find(std::string("\0\0\1", 3)), std::string::npos) << enc << " wrote no H.264";
    }
    // Every listed hardware encoder is either kept or explained.
    auto listing = defaultProbeRunner()(*exe, {"-hide_banner", "-encoders"});
    ASSERT_TRUE(listing.has_value());
    for (const auto& enc : encodersFromProbe(true, *listing, linuxProbeRules())) {
        bool kept = std::find(list.begin(), list.end(), enc) != list.end();
        // Each such encoder is either in the final list or has a logged reason for being dropped.
        EXPECT_TRUE(kept || log.hasPrefix("[h264] encoder " + enc + " unusable: ")) << enc << "\n" << log.joined();
    }
}
