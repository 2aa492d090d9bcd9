/*
 * Starts an audio FFmpeg child with piped standard output plus two helper threads: one reads and
 * drops that output, the other waits for the exit and puts its status into the one-slot exited
 * queue once. finish and the destructor both kill the child, and the destructor then joins both
 * threads, which end once the child has exited and its output has closed.
 */
#include "audio/ffmpeg_run.h"

#include <unistd.h>

#include <cerrno>

#include "media/ffmpeg_locate.h"

namespace velkor::audio {

Result<std::string> locateFFmpegForAudio(const std::function<Result<std::string>()>& find) {
    auto exe = find ? find() : media::findFFmpeg();
    if (!exe) return wrap("ffmpeg не найден для аудио", exe.error());
    return exe;
}

Status exitResult(const ExitStatus& s) {
    if (s.success()) return {};
    return Error("ffmpeg: " + s.describe());
}

Result<std::unique_ptr<FFmpegRun>> FFmpegRun::start(const std::string& exe, const std::vector<std::string>& args,
                                                    std::stop_token stop, const LogSink& log, bool pipeStdin) {
    media::ffmpegChildOptions opts;
    opts.pipeStdin = pipeStdin;
    opts.pipeStdout = true;
    auto child = media::ffmpegChild::start(exe, args, std::move(stop), log, "[audio]", opts);
    if (!child) return child.error();
    std::unique_ptr<FFmpegRun> run(new FFmpegRun());
    run->child_ = std::move(*child);
    run->discard_ = std::thread([fd = run->child_->stdoutFd()] {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
        }
    });
    // The single status is shared: whichever of finish or a caller takes it first gets it, the
    // other does not.
    run->waiter_ = std::thread([r = run.get()] { r->exited_.put(exitResult(r->child_->wait())); });
    return run;
}

std::optional<Status> FFmpegRun::finish(std::chrono::milliseconds limit) {
    child_->closeStdin();
    child_->terminate();
    return exited_.take(std::stop_token{}, limit);
}

// Kills before joining: the waiter blocks in wait() until the child ends, so a join without the
// kill could hang.
FFmpegRun::~FFmpegRun() {
    child_->terminate();
    if (waiter_.joinable()) waiter_.join();
    if (discard_.joinable()) discard_.join();
}

}  // namespace velkor::audio
