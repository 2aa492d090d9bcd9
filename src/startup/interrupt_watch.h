#pragma once
// SIGINT and SIGTERM delivered as a readable file descriptor (self-pipe), so a loop can wait
// on the signal and its timers with poll(). Installing replaces the handlers for the life of
// the object; the previous ones are restored afterwards. One instance at a time.
#include <chrono>

namespace velkor {

class InterruptWatch {
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    bool ok() const { return readFd_ >= 0; }
    // Waits until a signal arrived (true) or the timeout passed (false).
    bool wait(std::chrono::milliseconds timeout);

private:
    int readFd_ = -1;
    int writeFd_ = -1;
};

}  // namespace velkor
