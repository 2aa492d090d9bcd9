#pragma once
// What the host peer does with the agent's signals, batch by batch: its own signals are
// skipped, candidates wait until the answer is applied and are then added in arrival order, a
// second answer is skipped, other types are ignored.
#include <cstdint>
#include <functional>
#include <vector>

#include "broker/signal_api.h"
#include "core/error.h"
#include "core/log.h"
#include "webrtc/types.h"

namespace velkor {

struct hostPeerActions {
    std::function<Status(const webrtc::SessionDescription&)> applyAnswer;
    std::function<Status(const webrtc::IceCandidate&)> addCandidate;
    LogSink log;
};

class hostPeerSignals {
public:
    explicit hostPeerSignals(hostPeerActions actions);

    // Handles the batch in order and answers the new cursor: the largest ID seen, never less
    // than `cursor`.
    int64_t handle(const std::vector<signalObj>& batch, int64_t cursor);
    bool answerApplied() const { return answered_; }
    size_t queuedCandidates() const { return queue_.size(); }

private:
    void onIce(const signalObj& s);
    void onAnswer(const signalObj& s);

    hostPeerActions actions_;
    bool answered_ = false;
    std::vector<webrtc::IceCandidate> queue_;
};

}  // namespace velkor
