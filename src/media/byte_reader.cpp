/*
 * Implements block reads from a file descriptor, plus an append helper that grows the vector,
 * reads into the new tail and then shrinks it to what arrived.
 */
#include "media/byte_reader.h"

#include <unistd.h>

#include <cerrno>

#include "core/fs.h"

namespace velkor::media {

Result<size_t> fdReader::read(std::span<uint8_t> buf) {
    for (;;) {
        ssize_t n = ::read(fd_, buf.data(), buf.size());
        if (n >= 0) return size_t(n);
        if (errno != EINTR) return Error("read: " + errnoText(errno));
    }
}

Result<size_t> readAppend(byteReader& r, std::vector<uint8_t>& buf, size_t max) {
    const size_t old = buf.size();
    buf.resize(old + max);
    auto n = r.read(std::span<uint8_t>(buf.data() + old, max));
    // An error counts as zero bytes, so the grown tail is cut away again.
    buf.resize(old + (n ? *n : 0));
    return n;
}

}  // namespace velkor::media
