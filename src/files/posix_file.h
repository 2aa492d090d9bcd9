#pragma once
// Thin RAII wrappers over POSIX file calls with error texts in the form "op path: cause".
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <dirent.h>

#include "core/error.h"
#include "core/unique_fd.h"

namespace velkor {

Error pathError(std::string_view op, std::string_view path, int err);

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// Never waits for a FIFO's peer; the caller checks the kind of file with statFd.
Result<UniqueFd> openForRead(const std::string& path);
// Creates or truncates a regular file for writing (mode 0666 before the umask); anything but a
// regular file is refused (a FIFO or device would block or never end).
Result<UniqueFd> createForWrite(const std::string& path);
Result<struct stat> statFd(int fd, const std::string& path);
// Fills up to n bytes; stops early only at end of file or on an error, which come with the
// bytes read before them.
struct ReadOutcome {
    size_t read = 0;
    bool eof = false;
    Status status;
};
ReadOutcome readFull(int fd, const std::string& path, char* buf, size_t n);
// Writes all bytes at the current position; on failure the error carries the count written.
struct WriteOutcome {
    size_t written = 0;
    Status status;
};
WriteOutcome writeAll(int fd, const std::string& path, std::string_view data);
// Writes all bytes at `offset` without moving the file position.
WriteOutcome writeAllAt(int fd, const std::string& path, std::string_view data, int64_t offset);

}  // namespace velkor
