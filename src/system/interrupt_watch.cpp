#include "system/interrupt_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace velkor {
namespace {

volatile sig_atomic_t gWriteFd = -1;
struct sigaction gOldInt {}, gOldTerm {};

void onSignal(int) {
    int saved = errno;
    int fd = gWriteFd;
    if (fd >= 0) {
        char b = 1;
        (void)!::write(fd, &b, 1);  // a full pipe already holds a wake-up
    }
    errno = saved;
}

}  // namespace

InterruptWatch::InterruptWatch() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    readFd_.reset(fds[0]);
    writeFd_.reset(fds[1]);
    gWriteFd = writeFd_.get();
    struct sigaction sa {};
    sa.sa_handler = &onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, &gOldInt);
    ::sigaction(SIGTERM, &sa, &gOldTerm);
}

InterruptWatch::~InterruptWatch() {
    if (!readFd_.valid()) return;
    ::sigaction(SIGINT, &gOldInt, nullptr);
    ::sigaction(SIGTERM, &gOldTerm, nullptr);
    gWriteFd = -1;
}

bool InterruptWatch::wait(std::chrono::milliseconds timeout) {
    if (!readFd_.valid()) {
        ::usleep(static_cast<useconds_t>(timeout.count()) * 1000);
        return false;
    }
    pollfd p{readFd_.get(), POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (rc <= 0) return false;
    char buf[64];
    while (::read(readFd_.get(), buf, sizeof buf) > 0) {
    }
    return true;
}

}  // namespace velkor
