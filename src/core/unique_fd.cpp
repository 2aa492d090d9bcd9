/*
 * Only a non-negative descriptor is closed, since -1 marks an empty owner.
 */
#include "core/unique_fd.h"

#include <unistd.h>

namespace velkor {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

int UniqueFd::close() {
    int fd = release();
    return fd >= 0 ? ::close(fd) : 0;
}

}  // namespace velkor
