/*
 * Provides two wake-up tools: a one-token signal guarded by a mutex, and a coalescer whose own
 * thread sleeps until the first request's deadline and then calls fire.
 */
#include "desktop/update_signal.h"

namespace velkor {

bool oneSlotSignal::offer() {
    {
        std::lock_guard lock(mu_);
        if (token_) return false;
        token_ = true;
    }
    cv_.notify_one();
    return true;
}

bool oneSlotSignal::take(std::stop_token stop) {
    std::unique_lock lock(mu_);
    // With a stop token, wait returns the predicate's value, so a stop with no token pending
    // answers false and takes nothing.
    if (!cv_.wait(lock, stop, [&] { return token_; })) return false;
    token_ = false;
    return true;
}

updateCoalescer::updateCoalescer(std::chrono::milliseconds delay, std::function<void()> fire)
    : delay_(delay), fire_(std::move(fire)), thread_([this](std::stop_token st) { run(st); }) {}

updateCoalescer::~updateCoalescer() {
    // The jthread member is declared last, so it is destroyed first and joins run before the mutex
    // and condition variable go.
    thread_.request_stop();
    cv_.notify_all();
}

void updateCoalescer::request() {
    {
        std::lock_guard lock(mu_);
        if (due_) return;
        due_ = std::chrono::steady_clock::now() + delay_;
    }
    cv_.notify_all();
}

void updateCoalescer::run(std::stop_token st) {
    std::unique_lock lock(mu_);
    while (!st.stop_requested()) {
        if (!due_) {
            cv_.wait(lock, st, [&] { return due_.has_value(); });
            continue;
        }
        auto due = *due_;
        // The always-false predicate turns this into an interruptible sleep until due; the comma
        // discards its result, and only the stop is checked.
        if (cv_.wait_until(lock, st, due, [] { return false; }), st.stop_requested()) return;
        if (std::chrono::steady_clock::now() < due) continue;
        // due_ is cleared and the lock released before firing, so a request made during fire arms
        // a fresh timer instead of being dropped or blocking.
        due_.reset();
        lock.unlock();
        if (fire_) fire_();
        lock.lock();
    }
}

}  // namespace velkor
