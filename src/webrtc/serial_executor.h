#pragma once
// One thread that runs posted tasks one at a time, in order. The WebRTC stack calls us back on
// its own threads; we only post there, and user callbacks run here, where they may block
// briefly (an HTTP post of a candidate) without stalling the stack.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace velkor::webrtc {

class SerialExecutor {
public:
    // A paused executor queues tasks and runs none until resume().
    explicit SerialExecutor(std::string name, bool paused = false);
    ~SerialExecutor();  // shutdown(1 s)
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    // Tasks posted after shutdown() are dropped. A task that throws is logged to stderr.
    void post(std::function<void()> task);
    void resume();
    // Runs what is queued, then ends the thread. Waits at most `budget` for that (the thread is
    // left to finish on its own when a task blocks longer, or when called from the thread itself).
    void shutdown(std::chrono::milliseconds budget);
    bool onExecutorThread() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace velkor::webrtc
