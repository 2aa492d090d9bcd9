#pragma once
// Collects the text messages arriving at one end of a channel.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/message_channel.h"

namespace velkor::testing {

class ChannelProbe {
public:
    // The channel's callback holds the collected texts itself: the channel may still deliver
    // after the probe is gone (a probe declared after its channel is destroyed first).
    explicit ChannelProbe(const MessageChannelPtr& ch) {
        ch->onMessage([s = state_](const ChannelMessage& m) {
            std::lock_guard lk(s->mu);
            if (!m.binary) s->texts.push_back(m.data);
            s->cv.notify_all();
        });
    }
    // Waits until at least n messages arrived; answers the messages seen.
    std::vector<std::string> waitFor(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lk(state_->mu);
        state_->cv.wait_for(lk, timeout, [&] { return state_->texts.size() >= n; });
        return state_->texts;
    }
    std::vector<std::string> texts() {
        std::lock_guard lk(state_->mu);
        return state_->texts;
    }

private:
    struct State {
        std::mutex mu;
        std::condition_variable cv;
        std::vector<std::string> texts;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace velkor::testing
