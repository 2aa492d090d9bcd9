/*
 * Reads and writes whole files through raw POSIX descriptors held by UniqueFd, retrying calls that
 * EINTR interrupts. writeFileAtomic stages the data in a sibling temporary file and only renames
 * it over the target after write, chmod, fsync and close all succeed; every failure after the
 * temporary is created unlinks it. Error texts read "op path: reason", with errnoText supplying
 * the reason.
 */
#include "core/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/crypto.h"
#include "core/unique_fd.h"

namespace velkor {

std::string errnoText(int err) {
    std::string s = std::strerror(err);
    // strerror text starts with a capital; lowering it lets the text sit after "op path: ", as in
    // "open x: no such file or directory".
    if (!s.empty()) s[0] = char(std::tolower(static_cast<unsigned char>(s[0])));
    return s;
}

Result<std::string> readFile(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return Error("open " + path.string() + ": " + errnoText(errno));
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error("read " + path.string() + ": " + errnoText(errno));
        }
        if (n == 0) break;
        out.append(buf, size_t(n));
    }
    return out;
}

Status writeFileAtomic(const std::filesystem::path& path, std::string_view data, unsigned mode) {
    // A failed randomHex falls back to the process id, so two writers of the same path in one
    // process can collide; O_EXCL then makes the second open fail instead of sharing the file.
    auto suffix = randomHex(6);
    std::filesystem::path tmp = path;
    tmp += ".tmp-" + (suffix ? *suffix : std::to_string(::getpid()));
    UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd.valid()) return Error("open " + tmp.string() + ": " + errnoText(errno));
    auto fail = [&](const char* op) {
        // errno is saved first because fd.reset and unlink can overwrite it before the message is
        // built.
        int e = errno;
        fd.reset();
        ::unlink(tmp.c_str());
        return Error(std::string(op) + " " + tmp.string() + ": " + errnoText(e));
    };
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::write(fd.get(), data.data() + off, data.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("write");
        }
        off += size_t(n);
    }
    // The mode given to open is reduced by the umask, so fchmod sets the exact requested mode.
    if (::fchmod(fd.get(), mode) != 0) return fail("chmod");
    if (::fsync(fd.get()) != 0) return fail("sync");
    if (fd.close() != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return Error("close " + tmp.string() + ": " + errnoText(e));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return Error("rename " + path.string() + ": " + errnoText(e));
    }
    return {};
}

}  // namespace velkor
