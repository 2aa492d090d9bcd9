/*
 * Starts an FFmpeg child and owns the threads that drain its standard error into the log and
 * discard unwanted standard output. start() binds the stop token to terminate(). terminate() and
 * wait() share reaped_ under mu_, so a kill is only sent while the process id is still held.
 * wait() then reaps the child, joins both threads and closes their pipes. The destructor kills and
 * waits when wait() never ran.
 */
#include "media/ffmpeg_child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "core/dropped_fault.h"
#include "core/strings.h"

namespace velkor::media {

std::string formatArgs(const std::vector<std::string>& args) { return "[" + join(args, " ") + "]"; }

Result<std::unique_ptr<ffmpegChild>> ffmpegChild::start(const std::string& exe, const std::vector<std::string>& args,
                                                        std::stop_token stop, const LogSink& log, std::string_view tag,
                                                        const ffmpegChildOptions& opts) {
    logLine(log, std::string(tag) + " ffmpeg args: " + formatArgs(args));
    // Checked before spawning, so a stop that was already requested starts no process at all.
    if (stop.stop_requested()) return Error(ErrorKind::canceled, "context canceled");
    ProcessOptions po;
    po.pipeStdin = opts.pipeStdin;
    po.pipeStdout = true;
    po.pipeStderr = true;
    std::vector<std::string> argv{exe};
    argv.insert(argv.end(), args.begin(), args.end());
    auto proc = ChildProcess::start(argv, po);
    if (!proc) return proc.error();

    std::unique_ptr<ffmpegChild> c(new ffmpegChild());
    c->proc_ = std::move(*proc);
    c->stderrFd_ = c->proc_.stderrFd();
    c->readsStdout_ = opts.pipeStdout;
    // The thread holds a raw pointer. It is joined in wait(), which the destructor always reaches,
    // so the object outlives the thread.
    c->drain_ = std::thread([self = c.get(), log] { self->drain(log); });
    if (!opts.pipeStdout) {
        int fd = c->proc_.stdoutFd();
        c->discard_ = std::thread([fd] {
            char buf[4096];
            for (;;) {
                ssize_t n = ::read(fd, buf, sizeof buf);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
            }
        });
    }
    ffmpegChild* self = c.get();
    // Registered last, after every member the callback touches is set. If the token is already
    // stopped, std::stop_callback runs the callback right here.
    c->onStop_.emplace(std::move(stop), std::function<void()>([self] { self->terminate(); }));
    return c;
}

void ffmpegChild::drain(LogSink log) {
    lineSplitter split;
    auto emit = [&](std::string_view line) {
        try {
            logLine(log, "[ffmpeg] " + std::string(line));
        } catch (...) {
            // A failing sink must not end the drain: the child would block on a full pipe.
            reportDroppedFault("ffmpeg log sink");
        }
    };
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(stderrFd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        split.feed(std::string_view(buf, size_t(n)), emit);
    }
    split.flush(emit);
}

void ffmpegChild::terminate() {
    std::lock_guard lk(mu_);
    if (reaped_) return;
    terminated_ = true;
    proc_.kill();
}

ExitStatus ffmpegChild::wait() {
    if (status_) return *status_;
    // Wait for the exit without reaping: until we reap, the process id (and its group) cannot be
    // reused, so a concurrent terminate() never signals a stranger.
    siginfo_t info{};
    while (::waitid(P_PID, id_t(proc_.pid()), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard lk(mu_);
        reaped_ = true;
    }
    status_ = proc_.wait();
    // Stdout is closed only after its discard thread has finished reading it, so that thread never
    // reads a closed descriptor.
    if (drain_.joinable()) drain_.join();
    if (discard_.joinable()) {
        discard_.join();
        proc_.closeStdout();
    }
    proc_.closeStderr();
    return *status_;
}

ffmpegChild::~ffmpegChild() {
    onStop_.reset();  // no stop callback may run into a half-destroyed object
    if (!status_) {
        terminate();
        wait();
    }
}

}  // namespace velkor::media
