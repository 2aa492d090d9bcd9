#pragma once
// How state changes become pushes: a one-slot signal (any number of offers between two takes
// make one token) and a coalescing timer (the first request arms a one-shot timer; requests
// while it is armed are dropped; when it fires the signal is offered).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace velkor {

class oneSlotSignal {
public:
    // Never waits; answers false when a token was already waiting (the new one is dropped).
    bool offer();
    // Waits for a token and takes it; false when `stop` was requested first.
    bool take(std::stop_token stop);

private:
    std::mutex mu_;
    std::condition_variable_any cv_;
    bool token_ = false;
};

class updateCoalescer {
public:
    // `fire` runs on the coalescer's own thread, `delay` after the first of a burst of requests.
    updateCoalescer(std::chrono::milliseconds delay, std::function<void()> fire);
    ~updateCoalescer();
    updateCoalescer(const updateCoalescer&) = delete;
    updateCoalescer& operator=(const updateCoalescer&) = delete;

    void request();

private:
    void run(std::stop_token st);

    const std::chrono::milliseconds delay_;
    const std::function<void()> fire_;
    std::mutex mu_;
    std::condition_variable_any cv_;
    std::optional<std::chrono::steady_clock::time_point> due_;
    std::jthread thread_;
};

}  // namespace velkor
