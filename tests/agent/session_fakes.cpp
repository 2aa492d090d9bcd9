/*
 * Implements the recording fakes. FakeBroker keeps one mailbox of signals under a mutex, each
 * numbered with a rising id. Both the test's pushes and the session's own posts go into that
 * mailbox, and posts are also copied to a list the tests inspect. FakePeer logs each call as a
 * string event and can run a hook while an offer is applied. FakeMedia builds a SessionMedia whose
 * functions count calls, record requests and input bounds, and block running streams until their
 * stop token fires.
 */
#include "session_fakes.h"

#include <thread>

#include "core/cancel.h"

namespace velkor::testing {

Result<IceServerConfig> FakeBroker::getTurn() {
    // Returns a fixed TURN configuration unless the test set turnFails.
    if (turnFails) return Error("get turn failed: 500 boom");
    return IceServerConfig{{"turn:127.0.0.1:3478?transport=udp"}, "u", "p"};
}

Result<std::vector<SessionSignal>> FakeBroker::getSignals(int64_t after) {
    std::unique_lock lk(mu_);
    // Blocks up to 20 ms or until a push or post notifies, which paces the session's polling;
    // either way the mailbox is scanned afterwards.
    cv_.wait_for(lk, std::chrono::milliseconds(20));
    // Once failPolls has been called, every later poll fails.
    if (!pollError_.empty()) return Error(pollError_);
    std::vector<SessionSignal> out;
    for (const auto& s : box_)
        if (s.id > after && out.size() < 50) out.push_back(s);
    return out;
}

Status FakeBroker::postSignal(std::string_view type, const nlohmann::json& payload) {
    std::lock_guard lk(mu_);
    posted_.push_back({std::string(type), payload});
    // The session's own posts land in the mailbox too, as at the real broker.
    box_.push_back({nextID_++, "agent", std::string(type), payload.dump()});
    cv_.notify_all();
    return {};
}

void FakeBroker::push(std::string type, const nlohmann::json& payload, std::string role) {
    std::lock_guard lk(mu_);
    // dump() serialises the JSON; pushRaw skips that step, so tests can send text that is not
    // valid JSON.
    box_.push_back({nextID_++, std::move(role), std::move(type), payload.dump()});
    cv_.notify_all();
}

void FakeBroker::pushRaw(std::string type, std::string payload) {
    std::lock_guard lk(mu_);
    box_.push_back({nextID_++, "viewer", std::move(type), std::move(payload)});
    cv_.notify_all();
}

void FakeBroker::failPolls(std::string err) {
    std::lock_guard lk(mu_);
    // There is no notify here; the next poll picks the error up within its 20 ms wait.
    pollError_ = std::move(err);
}

std::vector<PostedSignal> FakeBroker::posted() {
    std::lock_guard lk(mu_);
    return posted_;
}

// Filters one snapshot taken under the lock.
std::vector<PostedSignal> FakeBroker::postedOf(std::string_view type) {
    std::vector<PostedSignal> out;
    for (auto& p : posted())
        if (p.type == type) out.push_back(p);
    return out;
}

bool FakeBroker::waitFor(const std::function<bool(const std::vector<PostedSignal>&)>& pred,
                         std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Polls every 5 ms, then makes one last check once the deadline has passed.
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred(posted())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred(posted());
}

Status FakePeer::setRemoteOffer(const std::string& sdp) {
    std::function<void()> hook;
    {
        std::lock_guard lk(mu);
        // "bad" is rejected before any event is recorded, so a failed offer leaves no "remote:"
        // entry.
        if (sdp == "bad") return Error("invalid sdp");
        events.push_back("remote:" + sdp);
        // The hook is copied under mu but called after the lock is released, so it can call
        // handlers that reach back into the peer.
        hook = duringOffer;
    }
    if (hook) hook();
    return {};
}

Result<std::string> FakePeer::createAnswer() {
    std::lock_guard lk(mu);
    events.push_back("answer");
    // Carries H264 on payload type 102, which the fake findH264PT detects.
    localSdp = "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 102\r\na=rtpmap:102 H264/90000\r\n";
    return localSdp;
}

Status FakePeer::addRemoteCandidate(const IceCandidateInit& c) {
    std::lock_guard lk(mu);
    events.push_back("cand:" + c.candidate);
    return {};
}

std::string FakePeer::localDescriptionSdp() {
    std::lock_guard lk(mu);
    return localSdp;
}

void FakePeer::close() {
    {
        std::lock_guard lk(mu);
        events.push_back("close");
    }
    // The state is reported outside mu, after "close" has been recorded.
    if (handlers.onConnectionState) handlers.onConnectionState("closed");
}

std::shared_ptr<SessionMedia> FakeMedia::make() {
    auto m = std::make_shared<SessionMedia>();
    m->runH264 = [this](std::stop_token st, RtpSink&, int, const VideoRunRequest& req, const LogSink&) -> Status {
        // Counted and recorded before the failure check, so failed runs also show in h264Runs and
        // requests.
        ++h264Runs;
        {
            std::lock_guard lk(mu);
            requests.push_back(req);
        }
        if (failH264Times > 0) {
            --failH264Times;
            ++h264Failures;
            return Error("encoder exploded");
        }
        // Active only while the run is blocked waiting for its stop.
        h264Active = true;
        while (!st.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        h264Active = false;
        return {};
    };
    m->runAudio = [this](std::stop_token st, RtpSink&, int, const LogSink&) -> Status {
        ++audioRuns;
        audioActive = true;
        while (!st.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        audioActive = false;
        return {};
    };
    m->listDisplays = [] { return std::vector<displayBounds>{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}}; };
    m->captureJPEG = [this](int, int, int, int, int, int) -> Result<std::string> {
        ++captures;
        // Always returns 20000 'J' bytes, which the control tests recognise in frame chunks.
        return std::string(20000, 'J');
    };
    m->findH264PT = [](std::string_view sdp) -> std::optional<int> {
        if (sdp.find("H264") != std::string_view::npos) return 102;
        return std::nullopt;
    };
    m->findOpusPT = [](std::string_view) -> std::optional<int> { return std::nullopt; };
    m->normalizeQuality = [](std::string_view q) {
        std::string s(q);
        // Any other name becomes "smart".
        return (s == "quality" || s == "balance" || s == "economy") ? s : std::string("smart");
    };
    m->jpegSettings = [](std::string_view) { return JpegSettings{1280, 70, 50}; };
    m->systemInfo = [] { return SystemFacts{"Debian", "cpu", "8 GB", "10.0.0.1", "Desktop"}; };
    // Stores the bounds with each input, so tests can check which display the input was mapped to.
    m->handleInput = [this](std::string_view t, const displayBounds& b) {
        std::lock_guard lk(mu);
        inputs.emplace_back(t);
        inputBounds.push_back(b);
    };
    return m;
}

}  // namespace velkor::testing
