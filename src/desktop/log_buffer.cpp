/*
 * Keeps the newest lines in a vector under one mutex, each stamped with the injected clock or,
 * without one, the system clock.
 */
#include "desktop/log_buffer.h"

#include <ctime>

#include <fmt/format.h>

namespace velkor {

logBuffer::logBuffer(size_t limit, Clock now) : limit_(limit), now_(std::move(now)) { lines_.reserve(limit); }

std::string logLinePrefix(std::chrono::system_clock::time_point t) {
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&secs, &tm);
    return fmt::format("[{:02}:{:02}:{:02}] ", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void logBuffer::append(std::string_view message) {
    std::lock_guard lock(mu_);
    std::string line = logLinePrefix(now_ ? now_() : std::chrono::system_clock::now());
    line.append(message);
    if (limit_ == 0) return;
    // When full, trims to limit-1 before appending, so the vector never exceeds limit; e.g. limit
    // 3 holding 3 lines erases the oldest one.
    if (lines_.size() >= limit_) lines_.erase(lines_.begin(), lines_.begin() + (lines_.size() - (limit_ - 1)));
    lines_.push_back(std::move(line));
}

std::vector<std::string> logBuffer::last(size_t n) const {
    std::lock_guard lock(mu_);
    if (n > 0 && n < lines_.size()) return {lines_.end() - static_cast<std::ptrdiff_t>(n), lines_.end()};
    return lines_;
}

}  // namespace velkor
