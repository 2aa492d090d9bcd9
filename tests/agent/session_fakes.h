#pragma once
// Recording fakes for the agent session's ports.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "agent/agent_session.h"

namespace velkor::testing {

struct PostedSignal {
    std::string type;
    nlohmann::json payload;
};

// A mailbox the test fills with viewer signals; records what the session posts.
class FakeBroker : public SessionBroker {
public:
    Result<IceServerConfig> getTurn() override;
    Result<std::vector<SessionSignal>> getSignals(int64_t after) override;
    Status postSignal(std::string_view type, const nlohmann::json& payload) override;

    void push(std::string type, const nlohmann::json& payload, std::string role = "viewer");
    void pushRaw(std::string type, std::string payload);
    void failPolls(std::string err);
    std::vector<PostedSignal> posted();
    std::vector<PostedSignal> postedOf(std::string_view type);
    // Waits until `pred(posted())` holds or the timeout passes.
    bool waitFor(const std::function<bool(const std::vector<PostedSignal>&)>& pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));

    std::atomic<bool> turnFails{false};

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<SessionSignal> box_;
    std::vector<PostedSignal> posted_;
    int64_t nextID_ = 1;
    std::string pollError_;
};

class NullSink : public RtpSink {
public:
    Status writeRtp(std::span<const uint8_t>) override { return {}; }
};

class FakePeer : public AnswererPeer {
public:
    explicit FakePeer(PeerHandlers h) : handlers(std::move(h)) {}
    Status setRemoteOffer(const std::string& sdp) override;
    Result<std::string> createAnswer() override;
    Status addRemoteCandidate(const IceCandidateInit& c) override;
    std::string localDescriptionSdp() override;
    std::optional<int> negotiatedPayloadType(std::string_view) override { return std::nullopt; }
    RtpSink& videoTrack() override { return sink; }
    RtpSink& audioTrack() override { return sink; }
    void close() override;

    PeerHandlers handlers;
    NullSink sink;
    std::mutex mu;
    std::vector<std::string> events;  // "remote:<sdp>", "cand:<candidate>", "answer", "close"
    std::string localSdp;
    // Called (outside `mu`) while an offer is applied, as a real peer may gather candidates then.
    std::function<void()> duringOffer;
};

// Media whose H.264 runs fail a given number of times, then block until stopped.
struct FakeMedia {
    std::atomic<int> h264Runs{0}, h264Failures{0}, audioRuns{0}, captures{0};
    std::atomic<int> failH264Times{0};
    std::atomic<bool> h264Active{false}, audioActive{false};
    std::mutex mu;
    std::vector<VideoRunRequest> requests;
    std::vector<std::string> inputs;
    std::vector<displayBounds> inputBounds;  // the bounds each input came with
    std::shared_ptr<SessionMedia> make();
};

}  // namespace velkor::testing
