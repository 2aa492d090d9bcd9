/*
 * Implements the audio test helpers. The temporary directory, environment override and tone player
 * each tie a resource to an object's lifetime and undo it in the destructor. The log collectors
 * and the recording sink guard their vectors with a mutex because other threads write to them, and
 * the sink wakes waiters through a condition variable. ffmpegChildren and pulseAvailable read the
 * system's state on each call.
 */
#include "test_util.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace velkor::audio::test {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velkor-audio-test.XXXXXX").string();
    // mkdtemp fills in the X's in place, which is why the string's own buffer is passed; no test
    // can run without the directory, so failure aborts.
    if (!::mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when the removal fails.
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::script(const std::string& name, const std::string& body) const {
    const std::string p = path_ + "/" + name;
    // The temporary stream is flushed and closed at the end of this statement, before chmod makes
    // the file executable.
    std::ofstream(p) << "#!/bin/sh\n" << body;
    ::chmod(p.c_str(), 0755);
    return p;
}

LogSink collect(std::vector<std::string>& lines) {
    // The mutex sits in a shared_ptr so every copy of the returned sink locks the same one;
    // `lines` must outlive all of them.
    auto mu = std::make_shared<std::mutex>();
    return [&lines, mu](std::string_view line) {
        std::lock_guard lk(*mu);
        lines.emplace_back(line);
    };
}

LogSink LogRecorder::sink() {
    // The sink captures `this`, so the recorder must outlive every copy of the sink.
    return [this](std::string_view line) {
        std::lock_guard lk(mu_);
        lines_.emplace_back(line);
    };
}

std::vector<std::string> LogRecorder::lines() const {
    std::lock_guard lk(mu_);
    return lines_;
}

bool LogRecorder::contains(const std::string& part) const {
    std::lock_guard lk(mu_);
    for (const auto& l : lines_) {
        if (l.find(part) != std::string::npos) return true;
    }
    return false;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    // `old_` stays empty when the variable was unset, and that tells the destructor to unset it
    // again rather than restore a value.
    if (const char* v = std::getenv(name)) old_ = v;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

Status RecordingSink::writeRtp(std::span<const uint8_t> packet) {
    std::lock_guard lk(mu_);
    // With the default limit of SIZE_MAX nothing is refused; with refuseAfter(0) the very first
    // packet is. Refused packets are not stored.
    if (packets_.size() >= refuseAfter_) return Error("track closed");
    packets_.emplace_back(packet.begin(), packet.end());
    cv_.notify_all();
    return {};
}

bool RecordingSink::waitFor(size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    // The predicate guards against spurious wakeups, and on timeout wait_for returns its last
    // value, so a late arrival still counts.
    return cv_.wait_for(lk, limit, [&] { return packets_.size() >= n; });
}

std::vector<std::vector<uint8_t>> RecordingSink::packets() const {
    std::lock_guard lk(mu_);
    return packets_;
}

size_t RecordingSink::count() const {
    std::lock_guard lk(mu_);
    return packets_.size();
}

TonePlayer::TonePlayer(int frequencyHz) {
    // -re paces the sine in real time, so the tone plays for as long as the player lives. If the
    // start fails, `proc_` stays default, and ok() reports false.
    auto p = ChildProcess::start({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                                  "sine=frequency=" + std::to_string(frequencyHz) + ":sample_rate=48000", "-ac", "2",
                                  "-f", "pulse", "tone"});
    if (p) proc_ = std::move(*p);
}

// The child gets up to 500 ms to end when the player is destroyed.
TonePlayer::~TonePlayer() { proc_.stop(std::chrono::milliseconds(500)); }

std::vector<pid_t> ffmpegChildren(pid_t exclude) {
    std::vector<pid_t> out;
    const pid_t self = ::getpid();
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        // Entries that are not numbers, such as "self", give 0 from atoi and are skipped.
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0 || pid == exclude) continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...
        const size_t close = line.rfind(')');
        const size_t open = line.find('(');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string comm = line.substr(open + 1, close - open - 1);
        char state = 0;
        int ppid = 0;
        // Only the state and the parent pid are read; a line that does not give both is skipped.
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
        if (ppid == self && comm == "ffmpeg") out.push_back(pid);
    }
    ::closedir(d);
    return out;
}

bool pulseAvailable() {
    // Any failure to run pactl, or a failing exit status, counts as no server.
    auto r = runAndCapture({"pactl", "info"}, std::chrono::seconds(10));
    return r && r->status.success();
}

}  // namespace velkor::audio::test
