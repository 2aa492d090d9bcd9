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
    fd_.reset(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd_.valid()) return;
    while (::flock(fd_.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            fd_.reset();
            return;
        }
    }
}

ConfigLock::~ConfigLock() {
    if (fd_.valid()) ::flock(fd_.get(), LOCK_UN);
}

}  // namespace velkor
