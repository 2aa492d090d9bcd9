/*
 * Opens go through a non-blocking open and then drop O_NONBLOCK, so FIFOs cannot hang the caller
 * while later I/O still blocks as usual. Stat, read and write each report failures as "op path:
 * cause" through pathError. readFull and writeAll loop until the full count is reached, retrying
 * on EINTR. They return the bytes already moved together with any error or end of file, so callers
 * know how much got through.
 */
#include "files/posix_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs.h"

namespace velkor {

Error pathError(std::string_view op, std::string_view path, int err) {
    return Error(std::string(op) + " " + std::string(path) + ": " + errnoText(err));
}

namespace {

// Opens without waiting (a FIFO would block the open until a peer appears), then switches
// back to blocking reads and writes.
Result<UniqueFd> openNoWait(const std::string& path, int flags) {
    UniqueFd fd(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!fd.valid()) return pathError("open", path, errno);
    // O_CLOEXEC keeps the descriptor from being inherited across exec. Clearing O_NONBLOCK
    // afterwards lets later reads and writes wait for data normally.
    int fl = ::fcntl(fd.get(), F_GETFL);
    if (fl >= 0) ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

}  // namespace

Result<UniqueFd> openForRead(const std::string& path) { return openNoWait(path, O_RDONLY); }

Result<UniqueFd> createForWrite(const std::string& path) {
    auto fd = openNoWait(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (!fd) return fd.error();
    auto st = statFd(fd->get(), path);
    if (!st) return st.error();
    // The check uses the descriptor actually opened, not a separate lookup of the path, so the
    // kind tested is the kind that will be written.
    if (!S_ISREG(st->st_mode)) return Error("open " + path + ": not a regular file");
    return std::move(*fd);
}

Result<struct stat> statFd(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return pathError("stat", path, errno);
    return st;
}

ReadOutcome readFull(int fd, const std::string& path, char* buf, size_t n) {
    ReadOutcome out;
    while (out.read < n) {
        // A short read is normal; the next pass continues at buf + out.read with the remaining
        // count.
        ssize_t r = ::read(fd, buf + out.read, n - out.read);
        if (r < 0) {
            if (errno == EINTR) continue;
            out.status = pathError("read", path, errno);
            return out;
        }
        // End of file before n bytes ends the loop with eof set and out.read holding the partial
        // count.
        if (r == 0) {
            out.eof = true;
            return out;
        }
        out.read += size_t(r);
    }
    return out;
}

WriteOutcome writeAll(int fd, const std::string& path, std::string_view data) {
    WriteOutcome out;
    while (out.written < data.size()) {
        ssize_t r = ::write(fd, data.data() + out.written, data.size() - out.written);
        if (r < 0) {
            if (errno == EINTR) continue;
            out.status = pathError("write", path, errno);
            return out;
        }
        out.written += size_t(r);
    }
    return out;
}

WriteOutcome writeAllAt(int fd, const std::string& path, std::string_view data, int64_t offset) {
    WriteOutcome out;
    while (out.written < data.size()) {
        // The offset advances with each partial write: with offset 100 and 40 bytes written, the
        // next pwrite starts at 140.
        ssize_t r = ::pwrite(fd, data.data() + out.written, data.size() - out.written, off_t(offset + int64_t(out.written)));
        if (r < 0) {
            if (errno == EINTR) continue;
            out.status = pathError("write", path, errno);
            return out;
        }
        out.written += size_t(r);
    }
    return out;
}

}  // namespace velkor
