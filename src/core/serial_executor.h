#pragma once
// One owned thread that runs posted tasks one at a time, in order. Callers on threads that must
// not block (the WebRTC stack's, a channel's delivery thread) post here; the tasks may block
// briefly (an HTTP post of a candidate) and may watch stopToken() to end sooner.
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace velkor {

class SerialExecutor {
public:
    // What shutdown does with tasks not yet started.
    enum class Pending { run, drop };

    // A paused executor queues tasks and runs none until resume().
    explicit SerialExecutor(std::string name, bool paused = false,
                            std::chrono::milliseconds grace = std::chrono::seconds(1));
    ~SerialExecutor();  // shutdown(Pending::run)
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    // Tasks posted after shutdown() are dropped. A task that throws is logged to stderr.
    void post(std::function<void()> task);
    void resume();
    // Runs (or drops) what is queued, then joins the thread: a task still running after the
    // grace period is reported and waited for. From a task of this executor, the thread ends
    // once that task returns.
    void shutdown(Pending pending = Pending::run);
    bool onExecutorThread() const;
    // Requested when shutdown begins.
    std::stop_token stopToken() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace velkor
