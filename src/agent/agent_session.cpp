#include "agent/agent_session.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "agent/control_channel.h"
#include "agent/session_cancel.h"
#include "broker/signal_messages.h"
#include "core/cancel.h"
#include "core/encoding.h"
#include "core/serial_executor.h"
#include "core/strings.h"
#include "core/task_group.h"

namespace velkor {
namespace {

// The description types a session-description object may carry.
bool isDescriptionType(std::string_view type) {
    return type == "offer" || type == "pranswer" || type == "answer" || type == "rollback";
}

using json = nlohmann::json;
using std::chrono::milliseconds;

// A stream task; `run` counts its starts so a task that ends late leaves a newer run alone.
struct StreamSlot {
    bool running = false;
    uint64_t run = 0;
    TaskHandle task;
};

struct DisplayState {
    int count = 1;
    int idx = 0;
    bool all = false;
    displayBounds rect;
};

class AgentSession : public std::enable_shared_from_this<AgentSession> {
public:
    AgentSession(std::shared_ptr<SessionBroker> broker, std::shared_ptr<const SessionMedia> media, AnswererOptions opts)
        : broker_(std::move(broker)),
          media_(std::move(media)),
          opts_(std::move(opts)),
          tasks_(std::make_shared<TaskGroup>("session " + opts_.sid, opts_.streamStopWait)) {}

    Status run(const PeerFactory& makePeer);

private:
    // --- values ---
    std::string codec() {
        std::lock_guard lk(mu_);
        return selectedCodec_;
    }
    void setCodec(std::string c) {
        std::lock_guard lk(mu_);
        selectedCodec_ = std::move(c);
    }
    std::string quality() {
        std::lock_guard lk(mu_);
        return selectedQuality_;
    }
    DisplayState displayState();
    void log(const std::string& line) { logLine(opts_.logf, line); }
    void postQuiet(std::string_view type, const json& payload) { (void)broker_->postSignal(type, payload); }

    // --- streams ---
    int payloadType(bool video);
    void startH264();
    void stopH264();
    void restartH264() {
        stopH264();
        startH264();
    }
    VideoRunRequest videoRequest();
    bool sameVideoRun(const VideoRunRequest& a, const VideoRunRequest& b) const {
        return media_->sameVideoRun ? media_->sameVideoRun(a, b) : a == b;
    }
    // A setting the screen stream uses changed: restart it once the burst has settled.
    void settingsChanged();
    void applySettledSettings();
    milliseconds pollPause() const;
    void startAudio();
    void stopAudio();
    void stopStream(StreamSlot& slot);
    void h264Task(std::stop_token token, uint64_t run, int pt);
    void audioTask(std::stop_token token, uint64_t run, int pt);
    void h264Watchdog(std::stop_token token);

    // --- signals ---
    Status handleSignal(const SessionSignal& sig);
    Status handleOffer(const SessionSignal& sig);
    Status handleIce(const SessionSignal& sig);
    void handleSettings(const SessionSignal& sig);
    void sysinfoTask();

    // --- peer handlers (on the stack's threads) ---
    PeerHandlers makeHandlers();
    void onConnectionState(std::string_view state);
    void onLocalCandidate(const IceCandidateInit& c);
    void postLocalCandidate(const IceCandidateInit& c);

    std::shared_ptr<SessionBroker> broker_;
    std::shared_ptr<const SessionMedia> media_;
    AnswererOptions opts_;
    std::shared_ptr<AnswererPeer> peer_;
    std::stop_source sessionStop_;
    // Every task of the session (streams, watchdog, system information, data channels); all
    // are stopped and joined before run() returns.
    std::shared_ptr<TaskGroup> tasks_;
    // Candidate posts in order, off the stack's threads.
    SerialExecutor worker_{"vk-session"};

    std::mutex mu_;  // the values below
    std::string selectedCodec_ = "h264";
    std::string selectedQuality_ = "smart";
    bool selectedCursor_ = true;
    bool selectedAudio_ = true;
    int selectedDisplay_ = 0;
    bool useAllDisplays_ = false;
    std::vector<displayBounds> displayList_;
    bool answerPosted_ = false;
    std::vector<IceCandidateInit> heldLocal_;  // local candidates gathered before the answer went out

    std::mutex streamMu_;
    StreamSlot h264_, audio_;
    // The request the current H.264 run started its encoder with; empty until it has.
    std::optional<VideoRunRequest> h264Request_;  // guarded by streamMu_
    // When the gathered settings are applied; mailbox loop only.
    std::optional<std::chrono::steady_clock::time_point> settingsDue_;

    std::optional<Error> fatal_;  // guarded by mu_
    std::atomic<bool> reportedActive_{false};
    int64_t after_ = 0;
    bool remoteDescSet_ = false;
    std::vector<IceCandidateInit> pendingRemoteICE_;
};

DisplayState AgentSession::displayState() {
    DisplayState s;
    {
        std::lock_guard lk(mu_);
        s.count = std::max<int>(1, int(displayList_.size()));
        s.idx = (selectedDisplay_ >= 0 && selectedDisplay_ < s.count) ? selectedDisplay_ : 0;
        s.all = useAllDisplays_;
        if (displayList_.empty()) s.rect = {};
        else s.rect = s.all ? unionDisplayBounds(displayList_) : displayList_[size_t(s.idx)];
    }
    return s;
}

VideoRunRequest AgentSession::videoRequest() {
    VideoRunRequest req;
    {
        std::lock_guard lk(mu_);
        req.quality = selectedQuality_;
        req.drawCursor = selectedCursor_;
    }
    DisplayState ds = displayState();
    req.captureAll = ds.all;
    req.displayIndex = ds.idx;
    req.rect = ds.rect;
    return req;
}

void AgentSession::settingsChanged() {
    if (codec() != "h264") return;
    if (!settingsDue_) settingsDue_ = std::chrono::steady_clock::now() + opts_.settingsSettle;
}

void AgentSession::applySettledSettings() {
    if (!settingsDue_ || std::chrono::steady_clock::now() < *settingsDue_) return;
    settingsDue_.reset();
    if (codec() != "h264") return;
    std::optional<VideoRunRequest> running;
    {
        std::lock_guard lk(streamMu_);
        if (h264_.running) running = h264Request_;
    }
    if (running && sameVideoRun(*running, videoRequest())) {
        log("[h264] settings unchanged for the encoder, stream kept");
        return;
    }
    restartH264();
}

milliseconds AgentSession::pollPause() const {
    if (!settingsDue_) return opts_.idlePollPause;
    auto left = std::chrono::ceil<milliseconds>(*settingsDue_ - std::chrono::steady_clock::now());
    return std::clamp(left, milliseconds(0), opts_.idlePollPause);
}

int AgentSession::payloadType(bool video) {
    std::string sdp = peer_->localDescriptionSdp();
    auto pt = video ? media_->findH264PT(sdp) : media_->findOpusPT(sdp);
    if (pt) return *pt;
    if (auto n = peer_->negotiatedPayloadType(video ? "video/H264" : "audio/opus")) return *n;
    return video ? 96 : 111;
}

void AgentSession::startH264() {
    if (toLower(trim(codec())) != "h264") return;
    int pt = payloadType(true);
    {
        std::lock_guard lk(streamMu_);
        if (h264_.running) return;
        h264_.running = true;
        h264Request_.reset();
        uint64_t run = ++h264_.run;
        h264_.task = tasks_->spawn("vk-h264", [this, run, pt](std::stop_token st) { h264Task(st, run, pt); });
        if (!h264_.task) {
            h264_.running = false;
            return;
        }
    }
    tasks_->spawn("vk-h264-watch", [this](std::stop_token st) { h264Watchdog(st); });
    postQuiet("codec_active", {{"value", "h264"}});
}

void AgentSession::h264Watchdog(std::stop_token token) {
    if (!sleepFor(token, opts_.h264Watchdog)) return;
    bool running;
    {
        std::lock_guard lk(streamMu_);
        running = h264_.running;
    }
    if (!running) {
        setCodec("base64");
        postQuiet("codec_active", {{"value", "base64"}, {"error", "timeout_h264"}});
    }
}

void AgentSession::h264Task(std::stop_token token, uint64_t run, int pt) {
    log(fmt::format("[h264] start ffmpeg -> rtp, pt={}", pt));
    for (int attempt = 1; attempt <= 4; ++attempt) {
        VideoRunRequest req = videoRequest();
        {
            std::lock_guard lk(streamMu_);
            if (h264_.run == run) h264Request_ = req;
        }
        Status st = media_->runH264(token, peer_->videoTrack(), pt, req, opts_.logf);
        if (st.ok() || token.stop_requested()) {
            if (st.ok()) log("[h264] streamer finished without error");
            break;
        }
        if (attempt < 4) {
            log("[h264] streamer error, restart attempt: " + st.error().text());
            if (!sleepFor(token, opts_.h264RetryPause)) break;
            continue;
        }
        log("[h264] streamer error: " + st.error().text());
        setCodec("base64");
        postQuiet("codec_active", {{"value", "base64"}, {"error", st.error().text()}});
    }
    std::lock_guard lk(streamMu_);
    if (h264_.run == run) h264_.running = false;
}

void AgentSession::stopStream(StreamSlot& slot) {
    TaskHandle task;
    uint64_t run;
    {
        std::lock_guard lk(streamMu_);
        task = std::exchange(slot.task, {});
        run = slot.run;
    }
    task.stop();
    std::lock_guard lk(streamMu_);
    if (slot.run == run) slot.running = false;
}

void AgentSession::stopH264() { stopStream(h264_); }
void AgentSession::stopAudio() { stopStream(audio_); }

void AgentSession::startAudio() {
    {
        std::lock_guard lk(mu_);
        if (!selectedAudio_) return;
    }
    int pt = payloadType(false);
    std::lock_guard lk(streamMu_);
    if (audio_.running) return;
    audio_.running = true;
    uint64_t run = ++audio_.run;
    audio_.task = tasks_->spawn("vk-audio", [this, run, pt](std::stop_token st) { audioTask(st, run, pt); });
    if (!audio_.task) audio_.running = false;
}

void AgentSession::audioTask(std::stop_token token, uint64_t run, int pt) {
    log(fmt::format("[audio] start ffmpeg -> rtp, pt={}", pt));
    Status st = media_->runAudio(token, peer_->audioTrack(), pt, opts_.logf);
    if (!st.ok() && !token.stop_requested()) log("[audio] streamer error: " + st.error().text());
    std::lock_guard lk(streamMu_);
    if (audio_.run == run) audio_.running = false;
}

Status AgentSession::handleSignal(const SessionSignal& sig) {
    if (sig.type == "ice") return handleIce(sig);
    if (sig.type == "offer") return handleOffer(sig);
    handleSettings(sig);
    return {};
}

Status AgentSession::handleIce(const SessionSignal& sig) {
    auto c = decodeIceCandidate(sig.payload);
    if (!c) return wrap("bad ice payload", c.error());
    log("AGENT remote ICE: " + c->candidate);
    if (remoteDescSet_) {
        if (auto st = peer_->addRemoteCandidate(*c); !st) log("add ICE error: " + st.error().text());
    } else {
        pendingRemoteICE_.push_back(*c);
        log("AGENT queued remote ICE (remote SDP not set yet)");
    }
    return {};
}

Status AgentSession::handleOffer(const SessionSignal& sig) {
    auto offer = decodeSessionDescription(sig.payload);
    if (!offer) return wrap("bad offer payload", offer.error());
    if (!isDescriptionType(offer->type)) {
        return Error("bad offer payload: unknown session description type " + goQuote(offer->type));
    }
    {
        // Candidates gathered for this offer (a re-offer may restart ICE) wait for its answer.
        std::lock_guard lk(mu_);
        answerPosted_ = false;
    }
    if (auto st = peer_->setRemoteOffer(offer->sdp); !st) return wrap("set remote offer", st.error());
    for (const auto& c : pendingRemoteICE_)
        if (auto st = peer_->addRemoteCandidate(c); !st) log("add queued ICE error: " + st.error().text());
    auto answer = peer_->createAnswer();
    if (!answer) return wrap("create answer", answer.error());
    if (auto st = broker_->postSignal("answer", {{"type", "answer"}, {"sdp", *answer}}); !st)
        return wrap("post answer", st.error());
    // Candidates gathered before the answer went out follow it now, in order.
    std::vector<IceCandidateInit> held;
    {
        std::lock_guard lk(mu_);
        answerPosted_ = true;
        held.swap(heldLocal_);
    }
    for (auto& c : held) worker_.post([this, c] { postLocalCandidate(c); });

    if (!remoteDescSet_) {
        std::string requested = codec();
        postQuiet("codec_active", {{"value", toLower(requested) == "h264" ? "h264" : "base64"}, {"requested", requested}});
        DisplayState ds = displayState();
        postQuiet("displays", {{"count", ds.count}, {"selected", ds.idx}, {"all", ds.all}});
        tasks_->spawn("vk-sysinfo", [this](std::stop_token) { sysinfoTask(); });
    }
    startH264();
    startAudio();
    pendingRemoteICE_.clear();
    remoteDescSet_ = true;
    return {};
}

void AgentSession::handleSettings(const SessionSignal& sig) {
    const std::string& t = sig.type;
    if (t == "codec") {
        auto v = decodeSettingValue(sig.payload);
        if (!v) return;
        std::string value = trim(*v);
        if (value.empty()) return;
        setCodec(value);
        log("viewer requested codec: " + value);
        if (toLower(value) == "h264") {
            startH264();
        } else {
            postQuiet("codec_active", {{"value", "base64"}});
            stopH264();
        }
    } else if (t == "quality") {
        auto v = decodeSettingValue(sig.payload);
        if (!v) return;
        std::string value = trim(*v);
        if (value.empty()) return;
        std::string q = media_->normalizeQuality(value);
        {
            std::lock_guard lk(mu_);
            selectedQuality_ = q;
        }
        log("viewer requested quality: " + q);
        settingsChanged();
    } else if (t == "cursor") {
        auto v = decodeSettingValue(sig.payload);
        if (!v) return;
        std::string value = toLower(trim(*v));
        bool hide = value == "off" || value == "0" || value == "false" || value == "hide";
        {
            std::lock_guard lk(mu_);
            selectedCursor_ = !hide;
        }
        settingsChanged();
    } else if (t == "audio") {
        auto v = decodeSettingValue(sig.payload);
        if (!v) return;
        std::string value = toLower(trim(*v));
        bool off = value == "off" || value == "0" || value == "false" || value == "mute";
        {
            std::lock_guard lk(mu_);
            selectedAudio_ = !off;
        }
        if (off) {
            log("viewer requested audio: off");
            stopAudio();
        } else {
            log("viewer requested audio: on");
            startAudio();
        }
    } else if (t == "display") {
        auto d = decodeDisplayChoice(sig.payload);
        if (!d) return;
        {
            std::lock_guard lk(mu_);
            if (d->all) useAllDisplays_ = *d->all;
            if (d->index) selectedDisplay_ = *d->index;
        }
        DisplayState ds = displayState();
        postQuiet("displays", {{"count", ds.count}, {"selected", ds.idx}, {"all", ds.all}});
        settingsChanged();
    }
}

void AgentSession::sysinfoTask() {
    SystemFacts f = media_->systemInfo ? media_->systemInfo() : SystemFacts{};
    DisplayState ds = displayState();
    json p = {{"agent_id", opts_.agentID}, {"os", f.os}, {"cpu", f.cpu}, {"ram", f.ram}, {"ip", f.ip}, {"type", f.type}};
    if (media_->captureJPEG) {
        auto shot = media_->captureJPEG(ds.rect.X, ds.rect.Y, ds.rect.X + ds.rect.Width, ds.rect.Y + ds.rect.Height, 320, 60);
        if (shot && !shot->empty()) {
            p["shot"] = base64Encode(*shot);
            p["shot_mime"] = "image/jpeg";
        }
    }
    if (auto st = broker_->postSignal("sysinfo", p); !st) log("sysinfo send error: " + st.error().text());
}

PeerHandlers AgentSession::makeHandlers() {
    std::weak_ptr<AgentSession> weak = weak_from_this();
    PeerHandlers h;
    h.onConnectionState = [weak](std::string_view s) {
        if (auto self = weak.lock()) self->onConnectionState(s);
    };
    h.onIceConnectionState = [weak](std::string_view s) {
        if (auto self = weak.lock()) self->log("ice state: " + std::string(s));
    };
    h.onGatheringState = [weak](std::string_view s) {
        if (auto self = weak.lock()) self->log("ice gathering: " + std::string(s));
    };
    h.onLocalCandidate = [weak](const IceCandidateInit& c) {
        if (auto self = weak.lock()) self->onLocalCandidate(c);
    };
    h.onError = [weak](const Error& e) {
        auto self = weak.lock();
        if (!self) return;
        self->log("webrtc error: " + e.text());
        {
            std::lock_guard lk(self->mu_);
            if (!self->fatal_) self->fatal_ = e;
        }
        self->sessionStop_.request_stop();
    };
    h.onDataChannel = [weak](MessageChannelPtr ch) {
        auto self = weak.lock();
        if (!self) return;
        DataChannelContext ctx;
        ctx.logf = self->opts_.logf;
        ctx.codec = [weak] {
            auto s = weak.lock();
            return s ? s->codec() : std::string();
        };
        ctx.quality = [weak] {
            auto s = weak.lock();
            return s ? s->quality() : std::string("balance");
        };
        ctx.displayRect = [weak] {
            auto s = weak.lock();
            return s ? s->displayState().rect : displayBounds{};
        };
        ctx.media = self->media_;
        ctx.makeChunks = self->opts_.makeChunks;
        ctx.sessionStop = self->sessionStop_.get_token();
        ctx.tasks = self->tasks_;
        attachDataChannel(std::move(ch), ctx);
    };
    return h;
}

void AgentSession::onConnectionState(std::string_view state) {
    log("webrtc state: " + std::string(state));
    if (state == "connected" && !reportedActive_.exchange(true)) {
        if (opts_.statusf) opts_.statusf("adm_connected", nullptr);
    }
    if (state == "disconnected" || state == "failed" || state == "closed") {
        // Stopping waits for the streams; never on the stack's own thread.
        tasks_->spawn("vk-stop-streams", [this](std::stop_token) {
            stopH264();
            stopAudio();
        });
    }
}

void AgentSession::onLocalCandidate(const IceCandidateInit& c) {
    {
        std::lock_guard lk(mu_);
        if (!answerPosted_) {
            heldLocal_.push_back(c);
            return;
        }
    }
    worker_.post([this, c] { postLocalCandidate(c); });
}

void AgentSession::postLocalCandidate(const IceCandidateInit& c) {
    log("AGENT local ICE: " + c.candidate);
    if (auto st = broker_->postSignal("ice", encodeIceCandidate(c)); !st) log("post ICE error: " + st.error().text());
}

Status AgentSession::run(const PeerFactory& makePeer) {
    std::stop_source stop = sessionStop_;
    // Broker calls of this thread (the mailbox poll above all) end when the session stops.
    StopScope scope(sessionStop_.get_token());
    registerSessionCancel(opts_.sid, [stop]() mutable { stop.request_stop(); });
    std::stop_callback outside(opts_.stop, [stop]() mutable { stop.request_stop(); });

    auto finish = [&](Status result) -> Status {
        std::optional<Error> fatal;
        {
            std::lock_guard lk(mu_);
            fatal = fatal_;
        }
        if (fatal && result.ok()) result = *fatal;
        bool cancelled = sessionStop_.stop_requested() && !fatal;
        if (cancelled) {
            stopH264();
            stopAudio();
        }
        if (peer_) peer_->close();
        stopH264();
        stopAudio();
        unregisterSessionCancel(opts_.sid);
        sessionStop_.request_stop();
        worker_.shutdown(SerialExecutor::Pending::drop);
        tasks_->stop();
        if (cancelled) return {};
        return result;
    };

    std::vector<IceServerConfig> servers;
    if (!opts_.stunUrl.empty()) servers.push_back({{opts_.stunUrl}, "", ""});
    auto turn = broker_->getTurn();
    if (!turn) return finish(turn.error());
    servers.push_back(*turn);

    auto peer = makePeer(servers, makeHandlers());
    if (!peer) return finish(peer.error());
    peer_ = *peer;
    {
        std::lock_guard lk(mu_);
        displayList_ = media_->listDisplays ? media_->listDisplays() : std::vector<displayBounds>{};
        if (displayList_.empty()) displayList_.push_back({});
    }

    std::stop_token token = sessionStop_.get_token();
    const auto connectDeadline = std::chrono::steady_clock::now() + opts_.connectLimit;
    while (!token.stop_requested()) {
        if (!reportedActive_.load() && std::chrono::steady_clock::now() >= connectDeadline) {
            return finish(Error(fmt::format("peer connection: not connected within {} ms", opts_.connectLimit.count())));
        }
        auto sigs = broker_->getSignals(after_);
        if (!sigs) return finish(sigs.error());
        for (const auto& sig : *sigs) {
            if (!equalFold(trim(sig.senderRole), "agent")) {
                if (auto st = handleSignal(sig); !st) return finish(st);
            }
            after_ = std::max(after_, sig.id);
        }
        applySettledSettings();
        if (sigs->empty()) sleepFor(token, pollPause());
    }
    return finish({});
}

}  // namespace

Status runAnswererSession(std::shared_ptr<SessionBroker> broker, const PeerFactory& makePeer,
                          std::shared_ptr<const SessionMedia> media, const AnswererOptions& opts) {
    auto session = std::make_shared<AgentSession>(std::move(broker), std::move(media), opts);
    return session->run(makePeer);
}

}  // namespace velkor
