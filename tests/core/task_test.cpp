#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/cancel.h"
#include "core/serial_executor.h"
#include "core/task_group.h"

using namespace velkor;
using namespace std::chrono;

namespace {

// Waits for `cond` up to five seconds.
template <class F>
bool eventually(F cond) {
    auto deadline = steady_clock::now() + seconds(5);
    while (!cond()) {
        if (steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
}

}  // namespace

TEST(TaskGroup, StopEndsAndJoinsEveryTaskAndRefusesLaterOnes) {
    std::atomic<int> ended{0};
    TaskGroup group("test", seconds(2));
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(group.spawn("waiter", [&](std::stop_token st) {
            sleepFor(st, hours(1));
            ++ended;
        }));
    }
    EXPECT_EQ(group.running(), 4u);
    EXPECT_TRUE(group.stop());
    EXPECT_EQ(ended.load(), 4);  // joined, not merely asked
    EXPECT_EQ(group.running(), 0u);
    EXPECT_FALSE(group.spawn("late", [](std::stop_token) {}));
}

TEST(TaskGroup, OneTaskStopsAloneAndEndedTasksAreNotCounted) {
    TaskGroup group("test");
    std::atomic<bool> otherStopped{false};
    auto a = group.spawn("a", [](std::stop_token st) { sleepFor(st, hours(1)); });
    group.spawn("b", [&](std::stop_token st) {
        sleepFor(st, hours(1));
        otherStopped = true;
    });
    group.spawn("quick", [](std::stop_token) {});
    ASSERT_TRUE(eventually([&] { return group.running() == 2; }));
    EXPECT_TRUE(a.stop());
    EXPECT_TRUE(a.ended());
    EXPECT_FALSE(otherStopped.load());
    EXPECT_TRUE(group.stopRunning(seconds(2)));
    EXPECT_TRUE(otherStopped.load());
    // stopRunning keeps the group open.
    EXPECT_TRUE(group.spawn("again", [](std::stop_token) {}));
}

TEST(TaskGroup, ALateTaskIsReportedAndStillJoined) {
    std::atomic<bool> finished{false};
    TaskGroup group("slow group", milliseconds(50));
    group.spawn("stubborn", [&](std::stop_token) {
        std::this_thread::sleep_for(milliseconds(300));  // ignores its token
        finished = true;
    });
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(group.stop());
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(finished.load());
    EXPECT_NE(err.find("task group slow group: stubborn still running 50 ms after its stop"), std::string::npos) << err;
}

TEST(TaskGroup, ATaskMayEndItsOwnGroupAndItsOwner) {
    // The owner is destroyed by its own task: that thread cannot join itself, so the reaper does.
    struct Owner {
        TaskGroup group{"owner"};
    };
    std::promise<void> done;
    auto owner = std::make_shared<Owner>();
    std::atomic<bool> siblingStopped{false};
    owner->group.spawn("sibling", [&](std::stop_token st) {
        sleepFor(st, hours(1));
        siblingStopped = true;
    });
    owner->group.spawn("closer", [owner = std::move(owner), &done](std::stop_token) mutable {
        owner.reset();  // the last reference: ~TaskGroup runs here
        done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(seconds(5)), std::future_status::ready);
    EXPECT_TRUE(siblingStopped.load());
}

TEST(TaskGroup, TasksRunInsideAStopScopeOfTheirOwnToken) {
    TaskGroup group("test");
    std::promise<bool> seen;
    std::promise<void> started;
    group.spawn("scoped", [&](std::stop_token) {
        started.set_value();
        sleepFor(currentStopToken(), hours(1));
        seen.set_value(currentStopToken().stop_requested());
    });
    started.get_future().wait();
    group.stop();
    EXPECT_TRUE(seen.get_future().get());
    EXPECT_FALSE(currentStopToken().stop_possible());  // this thread has no scope
}

TEST(Cancel, StopScopesNest) {
    std::stop_source outer, inner;
    {
        StopScope a(outer.get_token());
        {
            StopScope b(inner.get_token());
            inner.request_stop();
            EXPECT_TRUE(currentStopToken().stop_requested());
        }
        EXPECT_FALSE(currentStopToken().stop_requested());
        EXPECT_TRUE(currentStopToken().stop_possible());
    }
    EXPECT_FALSE(currentStopToken().stop_possible());
}

TEST(SerialExecutor, RunsInOrderOnItsThreadAfterResume) {
    std::mutex mu;
    std::vector<int> order;
    std::atomic<bool> onThread{true};
    SerialExecutor exec("test-exec", /*paused=*/true);
    for (int i = 0; i < 20; ++i) {
        exec.post([&, i] {
            if (!exec.onExecutorThread()) onThread = false;
            if (i == 3) throw std::runtime_error("reported, the queue goes on");
            std::lock_guard lk(mu);
            order.push_back(i);
        });
    }
    std::this_thread::sleep_for(milliseconds(50));
    {
        std::lock_guard lk(mu);
        EXPECT_TRUE(order.empty());
    }
    EXPECT_FALSE(exec.onExecutorThread());
    ::testing::internal::CaptureStderr();
    exec.resume();
    exec.shutdown();  // runs what is queued
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("test-exec: task failed: reported, the queue goes on"), std::string::npos) << err;
    ASSERT_EQ(order.size(), 19u);
    for (size_t i = 1; i < order.size(); ++i) EXPECT_LT(order[i - 1], order[i]);
    EXPECT_TRUE(onThread.load());
    exec.post([&] { order.push_back(99); });  // dropped after shutdown
    EXPECT_EQ(order.size(), 19u);
}

TEST(SerialExecutor, DropLeavesQueuedTasksAndStopsTheRunningOne) {
    std::atomic<int> ran{0};
    std::promise<void> first;
    SerialExecutor exec("test-exec");
    exec.post([&] {
        ++ran;
        first.set_value();
        sleepFor(exec.stopToken(), hours(1));
    });
    for (int i = 0; i < 5; ++i) exec.post([&] { ++ran; });
    first.get_future().wait();
    exec.shutdown(SerialExecutor::Pending::drop);
    EXPECT_EQ(ran.load(), 1);
}

TEST(SerialExecutor, ATaskMayShutDownAndDestroyItsOwnExecutor) {
    auto exec = std::make_shared<SerialExecutor>("test-exec");
    std::promise<void> done;
    exec->post([&done, exec]() mutable {
        exec->shutdown();
        exec.reset();
        done.set_value();
    });
    exec.reset();
    ASSERT_EQ(done.get_future().wait_for(seconds(5)), std::future_status::ready);
}
