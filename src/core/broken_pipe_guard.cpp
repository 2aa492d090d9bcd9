/*
 * Blocks SIGPIPE on the constructing thread, saving the previous mask; destruction discards any
 * pending SIGPIPE before restoring that mask.
 */
#include "core/broken_pipe_guard.h"

#include <pthread.h>

#include <ctime>

namespace velkor {

BrokenPipeGuard::BrokenPipeGuard() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
}

BrokenPipeGuard::~BrokenPipeGuard() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    const timespec none{0, 0};
    // The zero timeout drains without waiting.
    while (sigtimedwait(&set, nullptr, &none) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace velkor
