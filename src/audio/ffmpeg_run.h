#pragma once
// One streaming FFmpeg child of an audio path, with the task that waits for its exit and
// reports it once. FFmpeg's standard output carries nothing the agent uses (the RTP muxer prints
// its SDP there): it is read and dropped, so it never reaches the agent's own standard output
// and a closed agent output cannot break FFmpeg.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/cancel.h"
#include "core/error.h"
#include "core/log.h"
#include "core/process.h"
#include "media/ffmpeg_child.h"

namespace velkor::audio {

// The FFmpeg for an audio path; a failed search is "ffmpeg не найден для аудио: <cause>".
// `find` replaces the usual search when given.
Result<std::string> locateFFmpegForAudio(const std::function<Result<std::string>()>& find);

// "ffmpeg: exit status 1" for a failed exit; success for a clean one.
Status exitResult(const ExitStatus& s);

class FFmpegRun {
public:
    // Starts FFmpeg (killed at once when `stop` is requested) and the exit waiter, which puts the
    // exit result into exited().
    static Result<std::unique_ptr<FFmpegRun>> start(const std::string& exe, const std::vector<std::string>& args,
                                                    std::stop_token stop, const LogSink& log, bool pipeStdin);
    // Kills FFmpeg if it still runs and joins the waiter.
    ~FFmpegRun();

    media::ffmpegChild& child() { return *child_; }
    OneSlotQueue<Status>& exited() { return exited_; }

    // Ends the child: closes its standard input, kills it, and waits at most `limit` for the
    // exit report. Answers the report when it came (also one taken before is not repeated).
    std::optional<Status> finish(std::chrono::milliseconds limit);

private:
    FFmpegRun() = default;
    std::unique_ptr<media::ffmpegChild> child_;
    OneSlotQueue<Status> exited_;
    std::thread waiter_;
    std::thread discard_;  // empties FFmpeg's standard output until it closes
};

}  // namespace velkor::audio
