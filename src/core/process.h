#pragma once
// Child processes: argv only (never a shell), optional pipes, own process group, bounded stop.
//
// Lifecycle: start() -> (write stdin / read stdout, stderr) -> wait() or stop(deadline).
// The destructor stops a still-running child (SIGTERM to its group, SIGKILL after 1 s) and
// reaps it, so a ChildProcess never leaves a zombie or an orphan group behind.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/unique_fd.h"

namespace velkor {

struct ProcessOptions {
    bool pipeStdin = false;
    bool pipeStdout = false;
    bool pipeStderr = false;
    bool stderrToStdout = false;  // with pipeStdout: standard error goes into the same pipe
    // Extra environment entries (override the inherited ones); empty value keeps "NAME=".
    std::map<std::string, std::string> env;
    std::string workingDir;  // empty: inherit
};

struct ExitStatus {
    int code = -1;      // exit code when exited normally, else -1
    int signal = 0;     // terminating signal, 0 when exited normally
    bool success() const { return signal == 0 && code == 0; }
    std::string describe() const;  // "exit status 1" / "signal: killed"
};

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // argv[0] is the program path (searched on PATH when it has no '/').
    static Result<ChildProcess> start(const std::vector<std::string>& argv, const ProcessOptions& opts = {});

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0 && !exited_; }
    int stdinFd() const { return in_.get(); }
    int stdoutFd() const { return out_.get(); }
    int stderrFd() const { return err_.get(); }

    // Writes all bytes to stdin (blocking); an error when the pipe is closed.
    Status writeStdin(std::span<const uint8_t> data);
    void closeStdin();
    void closeStdout();
    void closeStderr();

    // Waits for the exit (blocking).
    ExitStatus wait();
    // Waits at most `timeout`; nullopt when still running.
    std::optional<ExitStatus> waitFor(std::chrono::milliseconds timeout);
    // SIGTERM to the process group, SIGKILL to the group after `grace`; always reaps.
    ExitStatus stop(std::chrono::milliseconds grace = std::chrono::milliseconds(1000));
    // SIGKILL to the process group at once.
    void kill();

private:
    void closeAll();
    pid_t pid_ = -1;
    bool exited_ = false;
    ExitStatus status_;
    UniqueFd in_, out_, err_;
};

// Runs a program to completion and collects its output (stdout and stderr merged when
// mergeStderr). Ends it when `timeout` passes.
struct RunOutput {
    ExitStatus status;
    std::string output;
    bool timedOut = false;
};
Result<RunOutput> runAndCapture(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                                bool mergeStderr = true);

// Searches PATH for an executable file name; empty when not found.
std::string lookPath(const std::string& name);

}  // namespace velkor
