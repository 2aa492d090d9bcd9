#include "desktop/exit_deadline.h"

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace velkor {
namespace {

std::atomic<bool> gArmed{false};
char gLine[128];
size_t gLineSize = 0;

// Only async-signal-safe calls here: one write, then the immediate end (this is the documented
// crash path of a stop that hung; every destructor still running is skipped on purpose).
extern "C" void onExitDeadline(int) {
    ssize_t n = ::write(STDERR_FILENO, gLine, gLineSize);
    (void)n;
    ::_exit(0);
}

}  // namespace

void armExitDeadline(std::chrono::milliseconds limit) {
    if (gArmed.exchange(true)) return;
    int len = std::snprintf(gLine, sizeof gLine, "exit: still running %lld ms after the quit; ending the process\n",
                            static_cast<long long>(limit.count()));
    gLineSize = len > 0 ? std::min(static_cast<size_t>(len), sizeof gLine - 1) : 0;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onExitDeadline;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGALRM, &sa, nullptr);
    const long long us = std::max<long long>(1, std::chrono::duration_cast<std::chrono::microseconds>(limit).count());
    itimerval timer{};
    timer.it_value.tv_sec = static_cast<time_t>(us / 1000000);
    timer.it_value.tv_usec = static_cast<suseconds_t>(us % 1000000);
    ::setitimer(ITIMER_REAL, &timer, nullptr);
}

}  // namespace velkor
