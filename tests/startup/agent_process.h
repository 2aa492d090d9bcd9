#pragma once
// Runs build/velkor as a child with its standard output and error captured, for tests that
// check printed lines and exit codes.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/process.h"

namespace velkor::testing {

class AgentProcess {
public:
    Status start(const std::vector<std::string>& args, const ProcessOptions& base = {}) {
        std::vector<std::string> argv{std::string(VELKOR_BINARY_DIR) + "/velkor"};
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessOptions opts = base;
        opts.pipeStdout = true;
        opts.pipeStderr = true;
        auto child = ChildProcess::start(argv, opts);
        if (!child.ok()) return child.error();
        child_ = std::move(*child);
        return {};
    }

    // Reads output until `text` appears (true) or the timeout passes (false).
    bool waitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (out_.find(text) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !pump(left)) return out_.find(text) != std::string::npos;
        }
        return true;
    }

    void signal(int sig) { ::kill(child_.pid(), sig); }
    pid_t pid() const { return child_.pid(); }

    // Waits for the exit, collecting the rest of the output. -1 on timeout (then killed).
    int exitCode(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (child_.stdoutFd() >= 0 || child_.stderrFd() >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !pump(left)) break;
        }
        auto st = child_.waitFor(std::chrono::seconds(5));
        if (!st) {
            child_.kill();
            return -1;
        }
        return st->signal ? -st->signal : st->code;
    }

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    // Reads what is available; false when both pipes are closed or nothing came in time.
    bool pump(std::chrono::milliseconds timeout) {
        pollfd fds[2] = {{child_.stdoutFd(), POLLIN, 0}, {child_.stderrFd(), POLLIN, 0}};
        if (fds[0].fd < 0 && fds[1].fd < 0) return false;
        int rc = ::poll(fds, 2, static_cast<int>(timeout.count()));
        if (rc <= 0) return false;
        char buf[4096];
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? out_ : err_).append(buf, size_t(n));
            } else if (i == 0) {
                child_.closeStdout();
            } else {
                child_.closeStderr();
            }
        }
        return true;
    }

    ChildProcess child_;
    std::string out_, err_;
};

}  // namespace velkor::testing
