#include "webrtc/serial_executor.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace velkor::webrtc {

struct SerialExecutor::State {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> tasks;
    bool paused = false;
    bool stopping = false;
    bool finished = false;
    std::thread::id threadId;
    std::thread thread;
};

SerialExecutor::SerialExecutor(std::string name, bool paused) : state_(std::make_shared<State>()) {
    state_->paused = paused;
    auto st = state_;
    std::unique_lock lk(st->mu);
    st->thread = std::thread([st, name = std::move(name)] {
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        std::unique_lock lk(st->mu);
        for (;;) {
            st->cv.wait(lk, [&] { return st->stopping || (!st->paused && !st->tasks.empty()); });
            if (st->tasks.empty() || (st->paused && !st->stopping)) {
                if (st->stopping) break;
                continue;
            }
            auto task = std::move(st->tasks.front());
            st->tasks.pop_front();
            lk.unlock();
            try {
                task();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "webrtc: callback failed: %s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "webrtc: callback failed\n");
            }
            task = nullptr;  // release captures outside the lock
            lk.lock();
        }
        st->finished = true;
        st->cv.notify_all();
    });
    st->threadId = st->thread.get_id();
}

SerialExecutor::~SerialExecutor() { shutdown(std::chrono::seconds(1)); }

void SerialExecutor::post(std::function<void()> task) {
    {
        std::lock_guard lk(state_->mu);
        if (state_->stopping) return;
        state_->tasks.push_back(std::move(task));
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

void SerialExecutor::shutdown(std::chrono::milliseconds budget) {
    std::unique_lock lk(state_->mu);
    state_->stopping = true;
    state_->cv.notify_all();
    if (!state_->thread.joinable()) return;
    if (std::this_thread::get_id() == state_->threadId) {
        state_->thread.detach();
        return;
    }
    if (state_->cv.wait_for(lk, budget, [&] { return state_->finished; })) {
        lk.unlock();
        state_->thread.join();
    } else {
        state_->thread.detach();  // a task is stuck; the thread owns its state and ends on its own
    }
}

bool SerialExecutor::onExecutorThread() const { return std::this_thread::get_id() == state_->threadId; }

}  // namespace velkor::webrtc
