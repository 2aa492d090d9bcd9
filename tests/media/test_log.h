#pragma once
// A log sink for tests: collects lines, thread-safe.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"

namespace velkor::media::testing {

class collectedLog {
public:
    LogSink sink() {
        return [this](std::string_view l) {
            std::lock_guard lk(mu_);
            lines_.emplace_back(l);
        };
    }
    std::vector<std::string> lines() const {
        std::lock_guard lk(mu_);
        return lines_;
    }
    bool has(std::string_view line) const {
        std::lock_guard lk(mu_);
        for (const auto& l : lines_)
            if (l == line) return true;
        return false;
    }
    bool hasPrefix(std::string_view prefix) const {
        std::lock_guard lk(mu_);
        for (const auto& l : lines_)
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }
    std::string joined() const {
        std::lock_guard lk(mu_);
        std::string s;
        for (const auto& l : lines_) s += l + "\n";
        return s;
    }

private:
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
};

}  // namespace velkor::media::testing
