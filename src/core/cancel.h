#pragma once
// Cancellation on std::stop_token, bounded waits, and a one-slot queue.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>

namespace velkor {

// Sleeps for `d` or until `token` is stopped. Returns false when stopped.
bool sleepFor(std::stop_token token, std::chrono::milliseconds d);

// The calling thread's stop token for blocking calls that take none of their own (broker
// requests). Every TaskGroup task runs inside a scope with its own token; a scope nests and
// restores the outer token when it ends.
std::stop_token currentStopToken();
class StopScope {
public:
    explicit StopScope(std::stop_token token);
    ~StopScope();
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

private:
    std::stop_token outer_;
};

// A queue holding at most one value: put() replaces a waiting value (or, with tryPut, refuses),
// take() waits for a value, the stop token, or the deadline.
template <class T>
class OneSlotQueue {
public:
    // Replaces any value already waiting.
    void put(T v) {
        {
            std::lock_guard lk(mu_);
            slot_ = std::move(v);
        }
        cv_.notify_all();
    }
    // Stores only when the slot is empty; answers whether it did.
    bool tryPut(T v) {
        {
            std::lock_guard lk(mu_);
            if (slot_) return false;
            slot_ = std::move(v);
        }
        cv_.notify_all();
        return true;
    }
    std::optional<T> tryTake() {
        std::lock_guard lk(mu_);
        auto v = std::move(slot_);
        slot_.reset();
        return v;
    }
    // Waits until a value arrives, the token stops or the timeout passes.
    std::optional<T> take(std::stop_token token, std::chrono::milliseconds timeout = std::chrono::hours(24 * 365)) {
        std::unique_lock lk(mu_);
        cv_.wait_for(lk, token, timeout, [&] { return slot_.has_value(); });
        auto v = std::move(slot_);
        slot_.reset();
        return v;
    }

private:
    std::mutex mu_;
    std::condition_variable_any cv_;
    std::optional<T> slot_;
};

}  // namespace velkor
