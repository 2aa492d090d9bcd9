#pragma once
// SIGINT and SIGTERM delivered as a readable file descriptor (self-pipe), so a loop can wait
// on the signal and its timers with poll(). Installing replaces the handlers for the life of
// the object; the previous ones are restored afterwards. One instance at a time.
#include <chrono>

#include "core/unique_fd.h"

namespace velkor {

class InterruptWatch {
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    bool ok() const { return readFd_.valid(); }
    // Waits until a signal arrived (true) or the timeout passed (false).
    bool wait(std::chrono::milliseconds timeout);

private:
    UniqueFd readFd_;
    UniqueFd writeFd_;
};

}  // namespace velkor
