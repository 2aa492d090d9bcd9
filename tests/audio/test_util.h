#pragma once
// Helpers shared by the audio tests: temporary scripts, log collection, environment overrides,
// a recording RTP sink, a tone player on the PulseAudio test sink, and child-process checks.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/process.h"
#include "core/rtp_sink.h"

namespace velkor::audio::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    // Writes an executable /bin/sh script with `body` and answers its path.
    std::string script(const std::string& name, const std::string& body) const;

private:
    std::string path_;
};

// A log sink appending to `lines` (guarded: FFmpeg's drain logs from its own thread).
LogSink collect(std::vector<std::string>& lines);

// A thread-safe log kept for later inspection.
class LogRecorder {
public:
    LogSink sink();
    std::vector<std::string> lines() const;
    bool contains(const std::string& part) const;

private:
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
};

class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);  // nullptr unsets
    ~ScopedEnv();

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Keeps every packet; can refuse packets after a count to test the sink-error end.
class RecordingSink : public RtpSink {
public:
    Status writeRtp(std::span<const uint8_t> packet) override;
    // Waits until at least `n` packets arrived; false after `limit`.
    bool waitFor(size_t n, std::chrono::milliseconds limit);
    std::vector<std::vector<uint8_t>> packets() const;
    size_t count() const;
    void refuseAfter(size_t n) { refuseAfter_ = n; }

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::vector<uint8_t>> packets_;
    size_t refuseAfter_ = SIZE_MAX;
};

// Plays a sine tone into the default PulseAudio sink until destroyed.
class TonePlayer {
public:
    explicit TonePlayer(int frequencyHz);
    ~TonePlayer();
    bool ok() const { return proc_.running(); }
    pid_t pid() const { return proc_.pid(); }

private:
    ChildProcess proc_;
};

// Children of this process whose command name is "ffmpeg", except `exclude` (zombies included).
std::vector<pid_t> ffmpegChildren(pid_t exclude = -1);

// True when a PulseAudio server answers (the test environment runs one).
bool pulseAvailable();

}  // namespace velkor::audio::test
