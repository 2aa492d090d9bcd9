#pragma once
// The application log of the desktop: at most `limit` lines, each "[HH:MM:SS] message" in local
// time, oldest first. Safe for use from any thread.
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velkor {

class logBuffer {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    explicit logBuffer(size_t limit, Clock now = {});

    void append(std::string_view message);
    // The newest n lines when 0 < n < size, else all of them; oldest first.
    std::vector<std::string> last(size_t n) const;

private:
    const size_t limit_;
    const Clock now_;
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
};

// "[HH:MM:SS] " in local time.
std::string logLinePrefix(std::chrono::system_clock::time_point t);

}  // namespace velkor
