#pragma once
// Threads with an owner.
//
// A TaskGroup runs tasks on std::jthread, each with a stop token of its own. Stopping a task
// (or the whole group) requests its stop and joins it: a task still running after the grace
// period is reported once on standard error ("task group <group>: <task> still running after
// <n> ms") and then waited for. No thread is ever detached, so every blocking call a task
// makes honours its token (sleepFor, OneSlotQueue::take, HttpRequest::stop, waits on the token).
//
// A task may stop itself, its group, or drop the last reference to the group's owner: a thread
// cannot join itself, so its handle goes to the thread reaper, which joins it as soon as the
// task has returned. The reaper itself is joined when the process exits.
//
//   TaskGroup tasks("session");
//   auto h264 = tasks.spawn("h264", [this](std::stop_token st) { ... });
//   h264.stop();    // this task only
//   tasks.stop();   // every task (also done by the destructor)
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace velkor {

class TaskGroup;

// One started task. Empty when the group refused to start it.
class TaskHandle {
public:
    TaskHandle() = default;
    explicit operator bool() const { return task_ != nullptr; }
    void requestStop();
    // Requests the stop and joins (reports after the grace period, then waits on). Answers
    // whether the task ended within the grace period.
    bool stop();
    bool ended() const;

private:
    friend class TaskGroup;
    struct Task;
    explicit TaskHandle(std::shared_ptr<Task> t) : task_(std::move(t)) {}
    std::shared_ptr<Task> task_;
};

class TaskGroup {
public:
    explicit TaskGroup(std::string name, std::chrono::milliseconds grace = std::chrono::seconds(2));
    ~TaskGroup();  // stop()
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Starts `task` on a thread of its own. Refused (an empty handle) once the group is
    // stopping. Tasks that already ended are joined here.
    TaskHandle spawn(std::string taskName, std::function<void(std::stop_token)> task);
    // Asks every task to stop; returns at once. Later spawns are refused.
    void requestStop();
    // requestStop(), then joins every task. Answers whether all ended within the grace period.
    bool stop();
    // Stops and joins the tasks running now, waiting `grace` before reporting; later spawns are
    // still served.
    bool stopRunning(std::chrono::milliseconds grace);
    // Tasks that have not ended yet.
    size_t running() const;

private:
    std::string name_;
    std::chrono::milliseconds grace_;
    mutable std::mutex mu_;
    bool stopping_ = false;
    std::vector<std::shared_ptr<TaskHandle::Task>> tasks_;
};

// Hands over the handle of the calling thread, which is about to return, to be joined.
void reapOwnThread(std::jthread self);

}  // namespace velkor
