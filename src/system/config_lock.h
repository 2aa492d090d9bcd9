#pragma once
// Serialises load-change-save of the configuration: one process-wide mutex, then an advisory
// lock (flock) on the configuration folder for other processes. Released in reverse order.
#include <filesystem>
#include <mutex>

#include "core/unique_fd.h"

namespace velkor {

class ConfigLock {
public:
    explicit ConfigLock(const std::filesystem::path& dir);
    ~ConfigLock();
    ConfigLock(const ConfigLock&) = delete;
    ConfigLock& operator=(const ConfigLock&) = delete;

private:
    std::unique_lock<std::mutex> inProcess_;
    UniqueFd fd_;
};

}  // namespace velkor
