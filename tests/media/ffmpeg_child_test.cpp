/*
 * Runs /bin/sh scripts through ffmpegChild to check how a child process is started, watched and
 * ended, and checks lineSplitter, which cuts output into lines. Each start logs an args line with
 * the given tag, then every stderr line of the child with an "[ffmpeg] " prefix. A stop token
 * kills the whole process group with SIGKILL, and a token already stopped refuses the start. The
 * destructor ends and reaps a running child. Standard input and output are pipes only when the
 * options ask for them, and unread output is discarded without blocking the child.
 */
#include "media/ffmpeg_child.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "test_log.h"

using namespace velkor;
using namespace velkor::media;
using velkor::media::testing::collectedLog;
using namespace std::chrono_literals;

namespace {
// Arguments that make /bin/sh run the given script.
std::vector<std::string> shArgs(const std::string& script) { return {"-c", script}; }

// Reads until end of file or a read error, both of which show as a result of zero or less.
std::string readAll(int fd) {
    std::string s;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        s.append(buf, size_t(n));
    }
    return s;
}
}  // namespace

TEST(LineSplitter, SplitsAcrossFeedsAndDropsCarriageReturn) {
    lineSplitter s;
    std::vector<std::string> got;
    auto emit = [&](std::string_view l) { got.emplace_back(l); };
    s.feed("fra", emit);
    // Covered cases: CRLF ends a line without its CR, and a blank line is kept. A lone CR inside a
    // line is kept. A CR ending one feed is dropped when the next feed starts with LF.
    s.feed("me=1\r\nframe=2\n\nin\rner\r", emit);
    s.feed("\nlast", emit);
    // flush emits the trailing text that had no newline.
    s.flush(emit);
    EXPECT_EQ(got, (std::vector<std::string>{"frame=1", "frame=2", "", "in\rner", "last"}));
}

TEST(FFmpegChild, LogsArgsDrainsStderrAndReturnsExitStatus) {
    collectedLog log;
    std::stop_source src;
    auto c = ffmpegChild::start("/bin/sh", shArgs("printf 'one\\r\\ntwo\\n' >&2; echo out; exit 3"), src.get_token(),
                                log.sink(), "[h264]", {.pipeStdout = true});
    ASSERT_TRUE(c.ok()) << c.error().text();
    EXPECT_EQ(readAll((*c)->stdoutFd()), "out\n");
    (*c)->closeStdout();
    auto st = (*c)->wait();
    // The script's exit code 3 comes back as the code, and a normal exit does not count as
    // terminated.
    EXPECT_EQ(st.code, 3);
    EXPECT_FALSE((*c)->terminated());
    // The arguments are logged in brackets, joined by spaces, before any output. The CRLF that
    // printf wrote is stripped from "one".
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[h264] ffmpeg args: [-c printf 'one\\r\\ntwo\\n' >&2; echo out; exit 3]",
                                                     "[ffmpeg] one", "[ffmpeg] two"}));
}

TEST(FFmpegChild, LargeStderrNeverBlocksTheChild) {
    collectedLog log;
    std::stop_source src;
    // 200,000 lines (well beyond a pipe's buffer) and nobody reads stdout.
    auto c = ffmpegChild::start("/bin/sh", shArgs("i=0; while [ $i -lt 200000 ]; do echo line$i >&2; i=$((i+1)); done"),
                                src.get_token(), log.sink(), "[audio]");
    ASSERT_TRUE(c.ok());
    EXPECT_TRUE((*c)->wait().success());
    auto lines = log.lines();
    // 200,000 forwarded lines plus the args line.
    ASSERT_EQ(lines.size(), 200001u);
    EXPECT_EQ(lines.front().rfind("[audio] ffmpeg args: [", 0), 0u);
    EXPECT_EQ(lines.back(), "[ffmpeg] line199999");
}

TEST(FFmpegChild, StopTokenKillsTheWholeGroupPromptly) {
    collectedLog log;
    std::stop_source src;
    // The shell starts a grandchild; both must end.
    auto c = ffmpegChild::start("/bin/sh", shArgs("sleep 60 & echo $! >&2; wait"), src.get_token(), log.sink(), "[h264]",
                                {.pipeStdout = true});
    ASSERT_TRUE(c.ok());
    // Wait until the grandchild's pid has been logged.
    pid_t grandchild = 0;
    // Polls up to 500 times at 10 ms. substr(9) skips the nine-character "[ffmpeg] " prefix to
    // leave the pid.
    for (int i = 0; i < 500 && grandchild == 0; ++i) {
        for (const auto& l : log.lines())
            if (l.rfind("[ffmpeg] ", 0) == 0) grandchild = std::stoi(l.substr(9));
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_NE(grandchild, 0);
    auto t0 = std::chrono::steady_clock::now();
    src.request_stop();
    // Once the group is killed, the pipe reaches end of file with nothing written.
    EXPECT_EQ(readAll((*c)->stdoutFd()), "");
    auto st = (*c)->wait();
    // The child must end within 5 seconds even though a 60 second sleep was running.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_EQ(st.signal, SIGKILL);
    EXPECT_TRUE((*c)->terminated());
    // The grandchild got the same signal (it may linger a moment as a zombie of init).
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = ::kill(grandchild, 0) != 0;
        if (!gone) {
            std::string stat;
            if (FILE* f = std::fopen(("/proc/" + std::to_string(grandchild) + "/stat").c_str(), "r")) {
                char buf[256] = {};
                std::fread(buf, 1, sizeof buf - 1, f);
                std::fclose(f);
                stat = buf;
            }
            // An empty stat means the file could not be read, which counts as gone. ") Z" is the
            // zombie state that follows the command name.
            gone = stat.find(") Z") != std::string::npos || stat.empty();
        }
        if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone);
}

TEST(FFmpegChild, StoppedTokenRefusesToStartAndLateTerminateIsHarmless) {
    collectedLog log;
    std::stop_source src;
    src.request_stop();
    auto c = ffmpegChild::start("/bin/sh", shArgs("exit 0"), src.get_token(), log.sink(), "[h264]");
    ASSERT_FALSE(c.ok());
    // The args line is logged even though the start is refused.
    EXPECT_TRUE(log.hasPrefix("[h264] ffmpeg args: "));

    std::stop_source live;
    auto d = ffmpegChild::start("/bin/sh", shArgs("exit 0"), live.get_token(), log.sink(), "[h264]");
    ASSERT_TRUE(d.ok());
    EXPECT_TRUE((*d)->wait().success());
    (*d)->terminate();  // after the reap: must not signal anything
    live.request_stop();
    // Stopping the token after the reap does not mark the child as terminated.
    EXPECT_FALSE((*d)->terminated());
}

TEST(FFmpegChild, StdinPipeReachesTheChild) {
    collectedLog log;
    std::stop_source src;
    auto c = ffmpegChild::start("/bin/sh", shArgs("wc -c >&2"), src.get_token(), log.sink(), "[audio]",
                                {.pipeStdin = true});
    ASSERT_TRUE(c.ok());
    // Writes 100,000 bytes. wc -c reports the count on stderr, which reaches the log.
    std::vector<uint8_t> pcm(100000, 7);
    ASSERT_TRUE((*c)->writeStdin(pcm).ok());
    (*c)->closeStdin();
    EXPECT_TRUE((*c)->wait().success());
    EXPECT_TRUE(log.has("[ffmpeg] 100000"));
}

TEST(FFmpegChild, DestructorEndsARunningChild) {
    collectedLog log;
    std::stop_source src;
    pid_t pid;
    {
        // exec turns the shell into sleep, so the pid is the sleeping process itself.
        auto c = ffmpegChild::start("/bin/sh", shArgs("exec sleep 60"), src.get_token(), log.sink(), "[h264]");
        ASSERT_TRUE(c.ok());
        pid = (*c)->pid();
    }
    EXPECT_NE(::kill(pid, 0), 0);  // reaped: no such process
}

TEST(FFmpegChild, UnreadStdoutIsDiscardedWithoutBlocking) {
    collectedLog log;
    std::stop_source src;
    // 4 MB to standard output that nobody reads: must neither block nor kill the child.
    auto c = ffmpegChild::start("/bin/sh", shArgs("head -c 4000000 /dev/zero; echo done >&2"), src.get_token(),
                                log.sink(), "[audio]");
    ASSERT_TRUE(c.ok());
    // Without pipeStdout there is no readable descriptor, which shows as -1.
    EXPECT_EQ((*c)->stdoutFd(), -1);
    EXPECT_TRUE((*c)->wait().success());
    EXPECT_TRUE(log.has("[ffmpeg] done"));
}
