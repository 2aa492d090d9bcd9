#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/process.h"
#include "core/unique_fd.h"

using namespace velkor;
using namespace std::chrono;

TEST(Process, CapturesOutputAndExitCode) {
    auto r = runAndCapture({"sh", "-c", "echo out; echo err >&2; exit 3"}, seconds(10));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->status.code, 3);
    EXPECT_EQ(r->status.describe(), "exit status 3");
    EXPECT_NE(r->output.find("out\n"), std::string::npos);
    EXPECT_NE(r->output.find("err\n"), std::string::npos);
}

TEST(Process, ArgumentsAreNeverInterpretedByAShell) {
    auto r = runAndCapture({"printf", "%s|", "a b", "$(id)", ";", "*"}, seconds(10));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->output, "a b|$(id)|;|*|");
}

TEST(Process, MissingProgramIsAnError) {
    auto c = ChildProcess::start({"velkor-no-such-program"});
    ASSERT_FALSE(c);
    EXPECT_NE(c.error().text().find("velkor-no-such-program"), std::string::npos);
}

TEST(Process, StdinPipeAndEnvironment) {
    ProcessOptions o;
    o.pipeStdin = o.pipeStdout = true;
    o.env["VELKOR_PROBE"] = "42";
    auto c = ChildProcess::start({"sh", "-c", "cat; echo \"$VELKOR_PROBE\""}, o);
    ASSERT_TRUE(c);
    std::string in = "hello\n";
    ASSERT_TRUE(c->writeStdin({reinterpret_cast<const uint8_t*>(in.data()), in.size()}));
    c->closeStdin();
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(c->stdoutFd(), buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    EXPECT_EQ(out, "hello\n42\n");
    EXPECT_TRUE(c->wait().success());
}

TEST(Process, StopEscalatesToKillForTheWholeGroup) {
    // The shell ignores SIGTERM and has a grandchild; both must be gone after stop().
    ProcessOptions o;
    o.pipeStdout = true;
    auto c = ChildProcess::start({"sh", "-c", "trap '' TERM; sleep 60 & echo $!; wait"}, o);
    ASSERT_TRUE(c);
    char buf[64] = {};
    ASSERT_GT(::read(c->stdoutFd(), buf, sizeof buf - 1), 0);
    pid_t grandchild = std::atoi(buf);
    ASSERT_GT(grandchild, 0);
    auto t0 = steady_clock::now();
    auto st = c->stop(milliseconds(300));
    EXPECT_LT(steady_clock::now() - t0, seconds(5));
    EXPECT_EQ(st.signal, SIGKILL);
    EXPECT_FALSE(c->running());
    // The grandchild got the group's SIGTERM (sleep does not ignore it) or SIGKILL.
    for (int i = 0; i < 100 && ::kill(grandchild, 0) == 0; ++i) std::this_thread::sleep_for(milliseconds(20));
    EXPECT_NE(::kill(grandchild, 0), 0);
}

TEST(Process, TimeoutEndsTheRun) {
    auto r = runAndCapture({"sleep", "30"}, milliseconds(200));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timedOut);
    EXPECT_FALSE(r->status.success());
}

TEST(Process, LookPathFindsExecutables) {
    EXPECT_FALSE(lookPath("sh").empty());
    EXPECT_TRUE(lookPath("velkor-no-such-program").empty());
}

namespace {

size_t openDescriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

}  // namespace

// The pipes of a child (the parent's ends and the child's) are all closed again: after the
// child's end, when it is closed early, and when starting fails.
TEST(Process, ChildProcessesLeaveNoDescriptorsOpen) {
    const size_t before = openDescriptors();
    for (int i = 0; i < 3; ++i) {
        ProcessOptions o;
        o.pipeStdin = o.pipeStdout = o.pipeStderr = true;
        auto c = ChildProcess::start({"cat"}, o);
        ASSERT_TRUE(c) << c.error().text();
        if (i == 1) c->closeStdin();
        if (i == 2) c->stop(milliseconds(200));
    }
    EXPECT_FALSE(ChildProcess::start({"velkor-no-such-program"}));
    auto r = runAndCapture({"sh", "-c", "echo out"}, seconds(10));
    ASSERT_TRUE(r);
    EXPECT_EQ(openDescriptors(), before);
}

TEST(UniqueFd, ClosesWhatItOwnsAndHandsItOnByMove) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    UniqueFd a(p[0]);
    {
        UniqueFd b(p[1]);
        UniqueFd moved = std::move(b);
        EXPECT_FALSE(b.valid());
        EXPECT_TRUE(isOpen(p[1]));
    }
    EXPECT_FALSE(isOpen(p[1]));
    UniqueFd c;
    c = std::move(a);
    EXPECT_TRUE(isOpen(p[0]));
    EXPECT_EQ(c.close(), 0);
    EXPECT_FALSE(isOpen(p[0]));
    EXPECT_EQ(c.close(), 0);  // nothing held
    int q[2];
    ASSERT_EQ(::pipe(q), 0);
    UniqueFd d(q[0]);
    d.reset(q[1]);  // closes q[0], takes q[1]
    EXPECT_FALSE(isOpen(q[0]));
    EXPECT_EQ(::close(d.release()), 0);
}
