/*
 * Applies the agent's signals to the peer through the injected actions. It keeps one flag, whether
 * an answer has been applied, and buffers the candidates that arrive before it. The buffer is
 * flushed as soon as an answer succeeds, so the peer only gets candidates after its remote
 * description.
 */
#include "viewer/host_peer_signals.h"

#include <algorithm>

#include "webrtc/signal_json.h"

namespace velkor {

// The reserve only avoids early reallocations; the queue grows past 64 when needed.
hostPeerSignals::hostPeerSignals(hostPeerActions actions) : actions_(std::move(actions)) { queue_.reserve(64); }

int64_t hostPeerSignals::handle(const std::vector<signalObj>& batch, int64_t cursor) {
    for (const auto& s : batch) {
        // Skipped and unknown signals still move the cursor: IDs 7, 9 and 8 from cursor 5 give 9.
        cursor = std::max(cursor, s.id);
        if (s.senderRole == "viewer") continue;
        if (s.type == "ice") onIce(s);
        else if (s.type == "answer") onAnswer(s);
    }
    return cursor;
}

void hostPeerSignals::onIce(const signalObj& s) {
    auto c = webrtc::candidateFromJson(s.payload);
    if (!c.ok()) {
        logLine(actions_.log, "bad ice payload: " + c.error().text());
        return;
    }
    logLine(actions_.log, "viewer remote ICE: " + c->candidate);
    if (!answered_) {
        logLine(actions_.log, "queue remote ICE (remote SDP not set yet)");
        queue_.push_back(*c);
        return;
    }
    if (auto st = actions_.addCandidate(*c); !st.ok()) logLine(actions_.log, "add ICE error: " + st.error().text());
}

void hostPeerSignals::onAnswer(const signalObj& s) {
    if (answered_) {
        logLine(actions_.log, "answer already applied, skip");
        return;
    }
    auto d = webrtc::descriptionFromJson(s.payload);
    if (!d.ok()) {
        logLine(actions_.log, "bad answer payload: " + d.error().text());
        return;
    }
    logLine(actions_.log, "applying answer");
    // A failed answer leaves answered_ false, so a later answer can still be applied and
    // candidates keep queuing meanwhile.
    if (auto st = actions_.applyAnswer(*d); !st.ok()) {
        logLine(actions_.log, "SetRemoteDescription error: " + st.error().text());
        return;
    }
    answered_ = true;
    // Queued candidates go in arrival order; one that fails is logged and the rest are still
    // added.
    for (const auto& c : queue_) {
        if (auto st = actions_.addCandidate(c); !st.ok()) logLine(actions_.log, "add queued ICE error: " + st.error().text());
    }
    queue_.clear();
}

}  // namespace velkor
