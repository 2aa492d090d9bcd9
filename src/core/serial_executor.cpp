/*
 * Runs posted tasks one at a time, in posting order, on one worker spawned in a TaskGroup. State
 * is shared by the executor and that worker; run takes tasks off the queue under mu, runs them
 * unlocked, and writes any exception to standard error without stopping the loop. A paused
 * executor holds tasks until resume. shutdown sets stopping, then stops the group; the worker runs
 * whatever is still queued unless Pending::drop emptied the queue.
 */
#include "core/serial_executor.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "core/task_group.h"

namespace velkor {

struct SerialExecutor::State {
    // tasks is built from this->name because name is declared first and has already taken the
    // moved parameter.
    explicit State(std::string name, std::chrono::milliseconds grace) : name(std::move(name)), tasks(this->name, grace) {}
    std::string name;
    std::mutex mu;
    std::condition_variable_any cv;
    std::deque<std::function<void()>> queue;
    bool paused = false;
    bool stopping = false;
    std::thread::id threadId;
    std::stop_source stop;
    TaskGroup tasks;

    void run() {
        {
            std::lock_guard lk(mu);
            // Until the worker reaches this point onExecutorThread answers false on every thread.
            threadId = std::this_thread::get_id();
        }
        std::unique_lock lk(mu);
        for (;;) {
            cv.wait(lk, [&] { return stopping || (!paused && !queue.empty()); });
            // Stopping overrides pause, so tasks queued on a paused executor still run at shutdown
            // with Pending::run.
            if (queue.empty() || (paused && !stopping)) {
                if (stopping) return;
                continue;
            }
            auto task = std::move(queue.front());
            queue.pop_front();
            lk.unlock();
            try {
                task();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s: task failed: %s\n", name.c_str(), e.what());
            } catch (...) {
                std::fprintf(stderr, "%s: task failed\n", name.c_str());
            }
            task = nullptr;  // release captures outside the lock
            lk.lock();
        }
    }
};

SerialExecutor::SerialExecutor(std::string name, bool paused, std::chrono::milliseconds grace)
    : state_(std::make_shared<State>(std::move(name), grace)) {
    state_->paused = paused;
    // The loop ends through `stopping`, so the task's own token is not needed.
    state_->tasks.spawn(state_->name, [st = state_](std::stop_token) { st->run(); });
}

SerialExecutor::~SerialExecutor() { shutdown(Pending::run); }

void SerialExecutor::post(std::function<void()> task) {
    {
        std::lock_guard lk(state_->mu);
        // Tasks posted after shutdown are dropped without notice.
        if (state_->stopping) return;
        state_->queue.push_back(std::move(task));
    }
    state_->cv.notify_all();
}

void SerialExecutor::resume() {
    {
        std::lock_guard lk(state_->mu);
        state_->paused = false;
    }
    state_->cv.notify_all();
}

void SerialExecutor::shutdown(Pending pending) {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lk(state_->mu);
        state_->stopping = true;
        if (pending == Pending::drop) dropped.swap(state_->queue);
    }
    // Signals running tasks that watch stopToken; the worker loop itself ends through stopping.
    state_->stop.request_stop();
    state_->cv.notify_all();
    dropped.clear();  // captures released outside the lock
    state_->tasks.stop();
}

bool SerialExecutor::onExecutorThread() const {
    std::lock_guard lk(state_->mu);
    return state_->threadId == std::this_thread::get_id();
}

std::stop_token SerialExecutor::stopToken() const { return state_->stop.get_token(); }

}  // namespace velkor
