/*
 * Runs each task on its own jthread and puts every join in one place. TaskHandle::Task owns the
 * thread handle behind its own mutex, while the thread holds only the shared TaskState and marks
 * it ended once the body returns or throws. Joins wait on TaskState's condition variable up to a
 * deadline, write one report to stderr if the deadline passes, and then join anyway. A thread that
 * would join itself hands its handle to a static reaper thread instead. The group drops ended
 * tasks on each spawn, and stopRunning swaps the list out so no group lock is held while waiting.
 */
#include "core/task_group.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>

#include "core/cancel.h"

namespace velkor {
namespace {

// Joins threads handed over by themselves. Lives until static destruction, which joins what
// is left.
class ThreadReaper {
public:
    // The reaper waits on its stop token as well as the queue, so the destructor's request_stop
    // wakes it. Handles still queued after that are joined by the destructor's loop.
    ThreadReaper() : thread_([this](std::stop_token st) { run(st); }) {}
    ~ThreadReaper() {
        thread_.request_stop();
        thread_.join();
        for (auto& t : handed_) t.join();
    }
    void hand(std::jthread t) {
        std::lock_guard lk(mu_);
        handed_.push_back(std::move(t));
        cv_.notify_all();
    }

private:
    void run(std::stop_token st) {
        std::unique_lock lk(mu_);
        // wait returns false once a stop is requested. The lock is released around join so hand()
        // never blocks behind a thread that is still finishing.
        while (cv_.wait(lk, st, [&] { return !handed_.empty(); })) {
            std::jthread t = std::move(handed_.front());
            handed_.pop_front();
            lk.unlock();
            t.join();
            lk.lock();
        }
    }
    std::mutex mu_;
    std::condition_variable_any cv_;
    std::deque<std::jthread> handed_;
    std::jthread thread_;
};

ThreadReaper& reaper() {
    static ThreadReaper r;
    return r;
}

}  // namespace

// What the task's thread shares with its handle; the thread holds only this.
struct TaskState {
    std::string group;
    std::string name;
    std::mutex mu;
    std::condition_variable cv;
    bool ended = false;

    void finish() {
        std::lock_guard lk(mu);
        ended = true;
        cv.notify_all();
    }
};

struct TaskHandle::Task {
    // The state is also captured by the thread's lambda, so it stays alive as long as either the
    // handle or the running thread needs it.
    std::shared_ptr<TaskState> state = std::make_shared<TaskState>();
    std::chrono::milliseconds grace{};
    std::mutex mu;  // the thread handle
    std::jthread thread;

    void requestStop() {
        std::lock_guard lk(mu);
        thread.request_stop();
    }
    bool ended() const {
        std::lock_guard lk(state->mu);
        return state->ended;
    }
    // Waits until `deadline` before reporting the task, then joins it anyway. `grace` is
    // the time the stop allowed, for the report.
    bool join(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds grace) {
        // The handle is moved out under mu, so only one joiner gets a joinable thread. A later
        // caller finds it empty and returns true at once.
        std::jthread t;
        {
            std::lock_guard lk(mu);
            t = std::move(thread);
        }
        if (!t.joinable()) return true;
        // A thread cannot join itself, so a call from inside the task hands the handle to the
        // reaper and returns true without waiting.
        if (t.get_id() == std::this_thread::get_id()) {
            reapOwnThread(std::move(t));
            return true;
        }
        std::unique_lock lk(state->mu);
        // Waiting on ended instead of on join lets the report fire at the deadline. The thread can
        // still run past it, hence the unconditional join below.
        const bool inTime = state->cv.wait_until(lk, deadline, [&] { return state->ended; });
        if (!inTime) {
            std::fprintf(stderr, "task group %s: %s still running %lld ms after its stop; waiting for it\n",
                         state->group.c_str(), state->name.c_str(), static_cast<long long>(grace.count()));
            std::fflush(stderr);
        }
        lk.unlock();
        t.join();
        return inTime;
    }
};

void reapOwnThread(std::jthread self) { reaper().hand(std::move(self)); }

void TaskHandle::requestStop() {
    if (task_) task_->requestStop();
}

bool TaskHandle::stop() {
    if (!task_) return true;
    requestStop();
    return task_->join(std::chrono::steady_clock::now() + task_->grace, task_->grace);
}

bool TaskHandle::ended() const { return !task_ || task_->ended(); }

TaskGroup::TaskGroup(std::string name, std::chrono::milliseconds grace) : name_(std::move(name)), grace_(grace) {
    reaper();  // constructed before any group, so destroyed after every static group
}

TaskGroup::~TaskGroup() { stop(); }

TaskHandle TaskGroup::spawn(std::string taskName, std::function<void(std::stop_token)> body) {
    auto task = std::make_shared<TaskHandle::Task>();
    task->state->group = name_;
    task->state->name = std::move(taskName);
    task->grace = grace_;
    // Ended tasks are collected under mu_ but joined only after it is released, so no join runs
    // with the group lock held.
    std::vector<std::shared_ptr<TaskHandle::Task>> ended;
    {
        std::lock_guard lk(mu_);
        if (stopping_) return {};
        // partition moves unfinished tasks to the front. For [A running, B ended, C running], A
        // and C stay in tasks_ and B moves to ended.
        auto split = std::partition(tasks_.begin(), tasks_.end(), [](const auto& t) { return !t->ended(); });
        ended.assign(std::make_move_iterator(split), std::make_move_iterator(tasks_.end()));
        tasks_.erase(split, tasks_.end());
        tasks_.push_back(task);
        std::lock_guard tl(task->mu);
        task->thread = std::jthread([t = task->state, body = std::move(body)](std::stop_token st) {
            // Linux thread names hold at most 15 characters plus the terminator, hence the cut.
            pthread_setname_np(pthread_self(), t->name.substr(0, 15).c_str());
            try {
                StopScope scope(st);  // broker calls of the task end when it is stopped
                body(st);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "task group %s: %s failed: %s\n", t->group.c_str(), t->name.c_str(), e.what());
            } catch (...) {
                std::fprintf(stderr, "task group %s: %s failed\n", t->group.c_str(), t->name.c_str());
            }
            // finish runs after any exception has been caught, so ended is set and joiners are
            // woken however the body exits.
            t->finish();
        });
    }
    for (auto& t : ended) t->join(std::chrono::steady_clock::now() + grace_, grace_);
    return TaskHandle(task);
}

void TaskGroup::requestStop() {
    std::lock_guard lk(mu_);
    stopping_ = true;
    for (auto& t : tasks_) t->requestStop();
}

bool TaskGroup::stop() {
    requestStop();
    return stopRunning(grace_);
}

bool TaskGroup::stopRunning(std::chrono::milliseconds grace) {
    std::vector<std::shared_ptr<TaskHandle::Task>> tasks;
    {
        std::lock_guard lk(mu_);
        // Swapping the list out leaves stopping_ untouched, so spawns still work after
        // stopRunning, and the joins below run without mu_ held.
        tasks.swap(tasks_);
        for (auto& t : tasks) t->requestStop();
    }
    // One deadline for all: the tasks stop together.
    const auto deadline = std::chrono::steady_clock::now() + grace;
    bool all = true;
    // join is evaluated first so that every task is joined even after one has missed the deadline.
    for (auto& t : tasks) all = t->join(deadline, grace) && all;
    return all;
}

size_t TaskGroup::running() const {
    std::lock_guard lk(mu_);
    return static_cast<size_t>(std::count_if(tasks_.begin(), tasks_.end(), [](const auto& t) { return !t->ended(); }));
}

}  // namespace velkor
