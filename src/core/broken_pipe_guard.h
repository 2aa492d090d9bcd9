#pragma once
// A write into the pipe of a child that has ended must answer EPIPE rather than end the whole
// program. While a guard lives, SIGPIPE is blocked on its thread only; a SIGPIPE raised
// meanwhile is taken off the thread before the old mask returns.
#include <signal.h>

namespace velkor {

class BrokenPipeGuard {
public:
    BrokenPipeGuard();
    ~BrokenPipeGuard();
    BrokenPipeGuard(const BrokenPipeGuard&) = delete;
    BrokenPipeGuard& operator=(const BrokenPipeGuard&) = delete;

private:
    sigset_t old_;
};

}  // namespace velkor
