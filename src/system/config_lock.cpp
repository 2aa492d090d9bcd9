#include "system/config_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace velkor {
namespace {

std::mutex& processMutex() {
    static std::mutex mu;
    return mu;
}

}  // namespace

ConfigLock::ConfigLock(const std::filesystem::path& dir) : inProcess_(processMutex()) {
    // Without the folder lock (e.g. a file system without flock) the in-process lock still holds.
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
}

ConfigLock::~ConfigLock() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
}

}  // namespace velkor
