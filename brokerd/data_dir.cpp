/*
 * Prepares the broker's data folder and guards it against a second server. ensureDataDir creates
 * the folder and restricts it to its owner. DataDirLock::acquire opens "broker.lock" and takes a
 * non-blocking exclusive flock on it. The returned object holds that descriptor, and closing it in
 * the destructor releases the lock.
 */
#include "data_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs.h"

namespace velkor::broker {

// Missing parent folders are created too, and an existing folder is accepted. The result of chmod
// is not checked.
Status ensureDataDir(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return Error("data folder " + dir.string() + ": " + ec.message());
    if (!std::filesystem::is_directory(dir)) return Error("data folder " + dir.string() + ": not a folder");
    ::chmod(dir.c_str(), 0700);
    return {};
}

Result<DataDirLock> DataDirLock::acquire(const std::filesystem::path& dir) {
    auto path = dir / "broker.lock";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return Error("lock " + path.string() + ": " + errnoText(errno));
    // With LOCK_NB, a second broker fails at once instead of waiting. EWOULDBLOCK is the case
    // where the lock is already held.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK) return Error("data folder " + dir.string() + " is in use by another broker");
        return Error("lock " + path.string() + ": " + errnoText(e));
    }
    return DataDirLock(fd);
}

// A moved-from object holds -1 and closes nothing.
DataDirLock::~DataDirLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace velkor::broker
