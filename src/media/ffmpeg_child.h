#pragma once
// The contract every streaming FFmpeg child follows.
//
//  * Before the start the argument list is logged as one line: "<tag> ffmpeg args: [a b c]"
//    (tag "[h264]" for video, "[audio]" for audio).
//  * The child runs in its own process group with the agent's environment and working
//    directory. Standard input is the null device or a pipe (pipeStdin); standard output is a
//    pipe the caller reads (pipeStdout), or else read and discarded by a thread of its own (an
//    RTP output prints its SDP there; it must neither reach our own output nor block the child).
//  * Standard error is a pipe drained by a thread of its own, line by line (a carriage return
//    before the line feed is dropped), each line logged as "[ffmpeg] <line>", until the pipe
//    closes, so the child never blocks on a full pipe.
//  * The child is bound to the stop token it was started with: when the token is stopped, the
//    process group is killed at once if it still runs. terminate() does the same from any
//    thread (the watchdog uses it).
//  * wait() reaps the child and joins the drain; the destructor kills and reaps a child that
//    is still running, so every way out is bounded in time.
//
// Probes do not use this class: they run to completion through ffmpeg_probe.h.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error.h"
#include "core/log.h"
#include "core/process.h"

namespace velkor::media {

// "[a b c]": the arguments joined by single blanks inside square brackets.
std::string formatArgs(const std::vector<std::string>& args);

struct ffmpegChildOptions {
    bool pipeStdin = false;   // the caller writes raw input (audio PCM)
    bool pipeStdout = false;  // the caller reads the output stream (H.264)
};

class ffmpegChild {
public:
    // Logs the argument line through `log` (standard output when empty), then starts `exe`
    // with `args`. The "[ffmpeg] " lines go to the same sink.
    static Result<std::unique_ptr<ffmpegChild>> start(const std::string& exe, const std::vector<std::string>& args,
                                                      std::stop_token stop, const LogSink& log, std::string_view tag,
                                                      const ffmpegChildOptions& opts = {});
    ~ffmpegChild();
    ffmpegChild(const ffmpegChild&) = delete;
    ffmpegChild& operator=(const ffmpegChild&) = delete;

    pid_t pid() const { return proc_.pid(); }
    // The output stream (-1 unless started with pipeStdout).
    int stdoutFd() const { return readsStdout_ ? proc_.stdoutFd() : -1; }
    Status writeStdin(std::span<const uint8_t> data) { return proc_.writeStdin(data); }
    // Standard input (-1 unless started with pipeStdin).
    int stdinFd() const { return proc_.stdinFd(); }
    void closeStdin() { proc_.closeStdin(); }
    void closeStdout() {
        if (readsStdout_) proc_.closeStdout();
    }

    // Kills the process group if the child has not been reaped yet. Safe from any thread.
    void terminate();
    // True once terminate() (or the stop token) has killed the child.
    bool terminated() const { return terminated_.load(); }

    // Waits for the exit, reaps the child and joins the standard-error drain.
    ExitStatus wait();

private:
    ffmpegChild() = default;
    void drain(LogSink log);

    ChildProcess proc_;
    int stderrFd_ = -1;
    bool readsStdout_ = false;
    std::mutex mu_;  // guards reaped_ against a concurrent terminate()
    bool reaped_ = false;
    std::atomic<bool> terminated_{false};
    std::optional<ExitStatus> status_;
    std::thread drain_;
    std::thread discard_;  // standard output nobody asked for
    std::optional<std::stop_callback<std::function<void()>>> onStop_;
};

// Line splitter of the drain: feeds bytes, calls `emit` for each complete line
// (the line feed removed, a carriage return before it dropped). flush() emits a last
// unterminated line.
class lineSplitter {
public:
    template <class F>
    void feed(std::string_view bytes, F&& emit) {
        for (char c : bytes) {
            if (c == '\n') {
                if (!cur_.empty() && cur_.back() == '\r') cur_.pop_back();
                emit(std::string_view(cur_));
                cur_.clear();
            } else {
                cur_.push_back(c);
            }
        }
    }
    template <class F>
    void flush(F&& emit) {
        if (!cur_.empty()) emit(std::string_view(cur_));
        cur_.clear();
    }

private:
    std::string cur_;
};

}  // namespace velkor::media
