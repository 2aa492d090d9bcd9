#pragma once
// Helpers for tests that run against the test environment's Xvfb display.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <unistd.h>

#include "core/process.h"

namespace velkor::testing {

#define VELKOR_REQUIRE_DISPLAY()                                                   \
    do {                                                                           \
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY (run inside scripts/with-test-env)"; \
    } while (0)

// Polls `pred` until it holds or `timeout` passes; answers the last result.
inline bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// `xclip -selection clipboard -o [-t target]`: what another program pasting would get.
inline std::string xclipPaste(const std::string& target = "") {
    std::vector<std::string> argv = {"xclip", "-selection", "clipboard", "-o"};
    if (!target.empty()) argv.insert(argv.end(), {"-t", target});
    auto r = runAndCapture(argv, std::chrono::seconds(60), /*mergeStderr=*/false);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    if (!r.ok()) return {};
    EXPECT_FALSE(r->timedOut);
    return r->output;
}

// Another program copying: xclip owns the clipboard with `data` until it loses the selection or
// this object goes away.
class XclipCopy {
public:
    XclipCopy(const std::string& data, const std::string& target = "") {
        std::vector<std::string> argv = {"xclip", "-selection", "clipboard", "-i", "-quiet"};
        if (!target.empty()) argv.insert(argv.end(), {"-t", target});
        ProcessOptions o;
        o.pipeStdin = true;
        o.pipeStdout = true;
        o.stderrToStdout = true;
        auto c = ChildProcess::start(argv, o);
        EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().text());
        if (!c.ok()) return;
        child_ = std::move(*c);
        EXPECT_TRUE(child_.writeStdin({reinterpret_cast<const uint8_t*>(data.data()), data.size()}).ok());
        child_.closeStdin();
    }
    ~XclipCopy() {
        if (child_.running()) child_.stop(std::chrono::milliseconds(500));
    }

private:
    ChildProcess child_;
};

// An Xvfb of the test's own, for servers lacking an extension ("-extension XTEST").
class PrivateXvfb {
public:
    explicit PrivateXvfb(std::vector<std::string> extraArgs) {
        for (int n = 150 + int(::getpid() % 200); n < 600; ++n) {
            std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
            std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            if (::access(sock.c_str(), F_OK) == 0 || ::access(lock.c_str(), F_OK) == 0) continue;
            std::vector<std::string> argv = {"Xvfb", ":" + std::to_string(n), "-screen", "0", "640x480x24",
                                             "-nolisten", "tcp"};
            argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
            auto c = ChildProcess::start(argv, {});
            if (!c.ok()) return;
            child_ = std::move(*c);
            if (waitUntil([&] { return ::access(sock.c_str(), F_OK) == 0 || !child_.running(); }) &&
                child_.running()) {
                name_ = ":" + std::to_string(n);
                return;
            }
            child_.stop(std::chrono::milliseconds(500));
        }
    }
    ~PrivateXvfb() {
        if (child_.running()) child_.stop(std::chrono::milliseconds(1000));
    }
    // ":N", or empty when the server did not start.
    const std::string& name() const { return name_; }

private:
    ChildProcess child_;
    std::string name_;
};

}  // namespace velkor::testing
