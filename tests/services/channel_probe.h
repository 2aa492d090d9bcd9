#pragma once
// Collects the text messages arriving at one end of a channel.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/message_channel.h"

namespace velkor::testing {

class ChannelProbe {
public:
    explicit ChannelProbe(const MessageChannelPtr& ch) {
        ch->onMessage([this](const ChannelMessage& m) {
            std::lock_guard lk(mu_);
            if (!m.binary) texts_.push_back(m.data);
            cv_.notify_all();
        });
    }
    // Waits until at least n messages arrived; answers the messages seen.
    std::vector<std::string> waitFor(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lk(mu_);
        cv_.wait_for(lk, timeout, [&] { return texts_.size() >= n; });
        return texts_;
    }
    std::vector<std::string> texts() {
        std::lock_guard lk(mu_);
        return texts_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> texts_;
};

}  // namespace velkor::testing
