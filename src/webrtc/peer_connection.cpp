#include "webrtc/peer_connection.h"

#include <nice/agent.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include "core/cancel.h"
#include "core/dropped_fault.h"
#include "core/serial_executor.h"
#include "core/strings.h"
#include "core/task_group.h"
#include "webrtc/codec_caps.h"
#include "webrtc/gst_data_channel.h"
#include "webrtc/gst_handles.h"
#include "webrtc/gst_local_track.h"
#include "webrtc/gst_promise.h"
#include "webrtc/ice_url.h"
#include "webrtc/retransmission.h"
#include "webrtc/sdp_extensions.h"
#include "webrtc/sdp_info.h"
#include "webrtc/sdp_track_ids.h"
#include "webrtc/stack.h"

namespace velkor::webrtc {
namespace {

constexpr auto kDescriptionTimeout = std::chrono::seconds(10);
constexpr auto kChannelCloseWait = std::chrono::milliseconds(500);
constexpr auto kChannelCloseLinger = std::chrono::milliseconds(150);
constexpr auto kPipelineStopWait = std::chrono::seconds(3);
constexpr auto kExecutorDrain = std::chrono::seconds(1);
constexpr auto kGatheringGrace = std::chrono::milliseconds(2000);
// webrtcbin may announce "complete" a moment before it hands out the last candidates (they
// travel through its own task queue): a relay-only gathering without a candidate is only
// reported when none has come this long after the end.
constexpr auto kNoCandidateGrace = std::chrono::milliseconds(2000);

ConnectionState mapConnection(GstWebRTCPeerConnectionState s) {
    switch (s) {
        case GST_WEBRTC_PEER_CONNECTION_STATE_NEW: return ConnectionState::New;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING: return ConnectionState::Connecting;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED: return ConnectionState::Connected;
        case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED: return ConnectionState::Disconnected;
        case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED: return ConnectionState::Failed;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED: return ConnectionState::Closed;
    }
    return ConnectionState::New;
}

IceConnectionState mapIce(GstWebRTCICEConnectionState s) {
    switch (s) {
        case GST_WEBRTC_ICE_CONNECTION_STATE_NEW: return IceConnectionState::New;
        case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING: return IceConnectionState::Checking;
        case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED: return IceConnectionState::Connected;
        case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED: return IceConnectionState::Completed;
        case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED: return IceConnectionState::Failed;
        case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED: return IceConnectionState::Disconnected;
        case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED: return IceConnectionState::Closed;
    }
    return IceConnectionState::New;
}

IceGatheringState mapGathering(GstWebRTCICEGatheringState s) {
    switch (s) {
        case GST_WEBRTC_ICE_GATHERING_STATE_NEW: return IceGatheringState::New;
        case GST_WEBRTC_ICE_GATHERING_STATE_GATHERING: return IceGatheringState::Gathering;
        case GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE: return IceGatheringState::Complete;
    }
    return IceGatheringState::New;
}

uint32_t randomSsrc() {
    static std::mutex mu;
    static std::mt19937 gen(std::random_device{}());
    std::lock_guard lk(mu);
    uint32_t v = 0;
    while (v == 0) v = gen();
    return v;
}

std::vector<std::string> envLocalAddresses() {
    std::vector<std::string> out;
    if (const char* v = std::getenv("VELKOR_ICE_LOCAL_ADDR"))
        for (const auto& a : split(v, ","))
            if (auto t = trim(a); !t.empty()) out.push_back(t);
    return out;
}

}  // namespace

struct PeerConnection::Impl : std::enable_shared_from_this<Impl> {
    using Weak = std::weak_ptr<Impl>;

    PeerConfig cfg;
    gst::ElementPtr pipeline;
    // The pipeline's retransmission elements, until the connection closes.
    std::shared_ptr<RetransmissionSenders> retransmissions = std::make_shared<RetransmissionSenders>();
    gst::ElementPtr webrtc;
    std::unique_ptr<NiceAgent, gst::GObjectUnref> niceAgent;
    gulong niceHandler = 0;
    TaskHandle gatherWatch;
    TaskHandle noCandidateWatch;
    std::unique_ptr<SerialExecutor> exec = std::make_unique<SerialExecutor>("vk-pc", false, kExecutorDrain);
    std::vector<gulong> handlers;

    mutable std::mutex mu;
    std::function<void(const IceCandidate&)> onCandidate;
    std::function<void(ConnectionState)> onConnection;
    std::function<void(IceConnectionState)> onIce;
    std::function<void(IceGatheringState)> onGathering;
    std::function<void(MessageChannelPtr)> onChannel;
    std::function<void(const Error&)> onError;
    bool candidatesReleased = false;
    std::vector<IceCandidate> heldCandidates;
    int candidateCount = 0;
    bool noCandidateReported = false;
    ConnectionState connection = ConnectionState::New;
    std::optional<IceConnectionState> ice;
    std::optional<IceGatheringState> gathering;
    bool closed = false;
    std::vector<std::shared_ptr<GstLocalTrack>> tracks;
    std::vector<std::shared_ptr<GstDataChannel>> channels;
    // The gathering watch and the pipeline stop; joined first when the connection goes.
    TaskGroup tasks{"webrtc-peer", kPipelineStopWait};

    void log(const std::string& line) const { logLine(cfg.log, line); }

    Status setup();
    Status configureIce();
    void connectSignals();
    Status bindTracks(const std::string& answerSdp);
    void reportError(Error err);
    void failFromPipeline(Error err);
    void handleLocalCandidate(guint mline, const gchar* cand);
    void handleConnectionState();
    void handleIceState();
    void handleGatheringState();
    void watchGatheringEnd();
    void completeStuckGathering();
    void checkNoCandidateLater();
    void handleDataChannel(GstWebRTCDataChannel* ch);
    std::optional<SessionDescription> description(const char* property) const;
    Status ensureOpen(const char* what) const {
        std::lock_guard lk(mu);
        if (closed) return Error(std::string(what) + ": connection closed");
        return {};
    }
    std::vector<TrackIds> trackIds() const {
        std::lock_guard lk(mu);
        std::vector<TrackIds> out;
        for (const auto& t : tracks) out.push_back(TrackIds{t->ssrc(), t->spec().streamId, t->spec().trackId});
        return out;
    }
    // The tracks whose packets carry a playout delay when the peer offers the extension.
    std::vector<uint32_t> playoutDelaySsrcs() const {
        std::lock_guard lk(mu);
        std::vector<uint32_t> out;
        for (const auto& t : tracks)
            if (t->spec().playoutDelay) out.push_back(t->ssrc());
        return out;
    }
    void close();

    static std::shared_ptr<Impl> lock(gpointer data) { return static_cast<Weak*>(data)->lock(); }
};

// ---- set-up ----

Status PeerConnection::Impl::setup() {
    pipeline.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
    GstElement* w = gst_element_factory_make("webrtcbin", nullptr);
    if (!pipeline || !w) return Error("create webrtcbin");
    webrtc.reset(GST_ELEMENT(gst_object_ref(w)));  // ours, next to the pipeline's
    gst_bin_add(GST_BIN(pipeline.get()), w);
    retransmissions->watch(pipeline.get());  // NACKs answered from one second of history, twice
    g_object_set(w, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "ice-transport-policy",
                 cfg.relayOnly ? GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY : GST_WEBRTC_ICE_TRANSPORT_POLICY_ALL, nullptr);
    if (auto st = configureIce(); !st) return st;
    connectSignals();

    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline.get()));
    gst_bus_set_sync_handler(
        bus,
        [](GstBus*, GstMessage* msg, gpointer data) -> GstBusSyncReply {
            // Answering DROP hands the message to us: it must be released here, or every
            // message (and the element it names, and with it the ICE agent's thread) stays.
            gst::MessagePtr owned(msg);
            try {
                auto self = lock(data);
                if (!self) return GST_BUS_DROP;
                if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
                    GError* raw = nullptr;
                    gchar* dbg = nullptr;
                    gst_message_parse_error(msg, &raw, &dbg);
                    gst::ErrorPtr err(raw);
                    gst::CharPtr d(dbg);
                    self->log(std::string("webrtc: pipeline error from ") + GST_OBJECT_NAME(GST_MESSAGE_SRC(msg)) + ": " +
                              (raw ? raw->message : "error") + (dbg ? std::string(" (") + dbg + ")" : ""));
                    self->failFromPipeline(Error(std::string("webrtc pipeline: ") + (raw ? raw->message : "error")));
                } else if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_LATENCY) {
                    self->exec->post([w = Weak(self)] {
                        if (auto s = w.lock()) gst_bin_recalculate_latency(GST_BIN(s->pipeline.get()));
                    });
                }
            } catch (...) {
                reportDroppedFault("webrtc bus message");
            }
            return GST_BUS_DROP;
        },
        new Weak(weak_from_this()), [](gpointer d) { delete static_cast<Weak*>(d); });
    gst_object_unref(bus);

    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return Error("start webrtc pipeline");
    return {};
}

Status PeerConnection::Impl::configureIce() {
    bool stunSet = false;
    for (const auto& server : cfg.iceServers) {
        for (const auto& url : server.urls) {
            std::string scheme = toLower(trim(url).substr(0, trim(url).find(':')));
            if (scheme == "stun") {
                auto u = stunServerUrl(url);
                if (!u) return wrap("ice servers", u.error());
                if (stunSet) continue;  // the stack takes one STUN server
                g_object_set(webrtc.get(), "stun-server", u->c_str(), nullptr);
                stunSet = true;
            } else if (scheme == "turn" || scheme == "turns") {
                auto u = turnServerUrl(url, server.username, server.credential);
                if (!u) return wrap("ice servers", u.error());
                gboolean ok = FALSE;
                g_signal_emit_by_name(webrtc.get(), "add-turn-server", u->c_str(), &ok);
                if (!ok) return Error("ice servers: turn server " + goQuote(trim(url)) + " refused");
            } else {
                return Error("ice servers: unknown url " + goQuote(trim(url)));
            }
        }
    }
    auto addrs = cfg.localAddresses;
    for (auto& a : envLocalAddresses()) addrs.push_back(a);
    GstObject* iceAgent = nullptr;
    g_object_get(webrtc.get(), "ice-agent", &iceAgent, nullptr);
    gst::ElementPtr iceOwner(reinterpret_cast<GstElement*>(iceAgent));
    NiceAgent* agent = nullptr;
    if (iceAgent && g_object_class_find_property(G_OBJECT_GET_CLASS(iceAgent), "agent"))
        g_object_get(iceAgent, "agent", &agent, nullptr);
    niceAgent.reset(agent);
    if (!agent) {
        if (!addrs.empty()) return Error("ice local address: the ICE agent gives no access to its addresses");
        return {};
    }
    niceHandler = gst::connectWithData(agent, "candidate-gathering-done",
                                       G_CALLBACK(+[](NiceAgent*, guint, gpointer data) {
                                           try {
                                               if (auto self = lock(data)) self->watchGatheringEnd();
                                           } catch (...) {
                                               reportDroppedFault("webrtc gathering done");
                                           }
                                       }),
                                       Weak(weak_from_this()));
    for (const auto& a : addrs) {
        NiceAddress addr;
        nice_address_init(&addr);
        if (!nice_address_set_from_string(&addr, a.c_str()) || !nice_agent_add_local_address(agent, &addr))
            return Error("ice local address " + goQuote(a) + ": not an address");
        log("webrtc: ICE local address " + a);
    }
    return {};
}

// webrtcbin sometimes misses the ICE agent's end of gathering and stays in "gathering" (seen
// under load). When the agent says it is done and webrtcbin has not followed a while later,
// report "complete" ourselves, so the relay-only check still runs.
void PeerConnection::Impl::watchGatheringEnd() {
    std::lock_guard lk(mu);
    if (closed || gatherWatch) return;
    gatherWatch = tasks.spawn("vk-gather", [w = Weak(weak_from_this())](std::stop_token st) {
        if (!sleepFor(st, kGatheringGrace)) return;
        if (auto self = w.lock()) self->completeStuckGathering();
    });
}

void PeerConnection::Impl::completeStuckGathering() {
    bool noCandidate = false;
    {
        std::lock_guard lk(mu);
        if (closed || gathering != IceGatheringState::Gathering) return;
        gathering = IceGatheringState::Complete;
        noCandidate = cfg.relayOnly && candidateCount == 0;
    }
    log("webrtc: ICE gathering ended without notice from the stack; reporting it");
    exec->post([w = Weak(weak_from_this())] {
        auto self = w.lock();
        if (!self) return;
        std::function<void(IceGatheringState)> cb;
        {
            std::lock_guard lk(self->mu);
            cb = self->onGathering;
        }
        if (cb) cb(IceGatheringState::Complete);
    });
    if (noCandidate) checkNoCandidateLater();
}

void PeerConnection::Impl::checkNoCandidateLater() {
    std::lock_guard lk(mu);
    if (closed || noCandidateWatch) return;
    noCandidateWatch = tasks.spawn("vk-nocand", [w = Weak(weak_from_this())](std::stop_token st) {
        if (!sleepFor(st, kNoCandidateGrace)) return;
        auto self = w.lock();
        if (!self) return;
        {
            std::lock_guard lk(self->mu);
            if (self->closed || self->candidateCount > 0 || self->noCandidateReported) return;
            self->noCandidateReported = true;
        }
        self->reportError(Error("ice gathering: relay-only gathering ended without a candidate (TURN server "
                                "unreachable or credentials refused)"));
    });
}

void PeerConnection::Impl::connectSignals() {
    Weak w = weak_from_this();
    GstElement* e = webrtc.get();
    handlers.push_back(gst::connectWithData(
        e, "on-ice-candidate", G_CALLBACK(+[](GstElement*, guint mline, gchar* cand, gpointer data) {
            try {
                if (auto self = lock(data)) self->handleLocalCandidate(mline, cand);
            } catch (...) {
                reportDroppedFault("webrtc local candidate");
            }
        }),
        w));
    handlers.push_back(gst::connectWithData(e, "notify::connection-state",
                                            G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                                                try {
                                                    if (auto self = lock(data)) self->handleConnectionState();
                                                } catch (...) {
                                                    reportDroppedFault("webrtc connection state");
                                                }
                                            }),
                                            w));
    handlers.push_back(gst::connectWithData(e, "notify::ice-connection-state",
                                            G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                                                try {
                                                    if (auto self = lock(data)) self->handleIceState();
                                                } catch (...) {
                                                    reportDroppedFault("webrtc ice state");
                                                }
                                            }),
                                            w));
    handlers.push_back(gst::connectWithData(e, "notify::ice-gathering-state",
                                            G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                                                try {
                                                    if (auto self = lock(data)) self->handleGatheringState();
                                                } catch (...) {
                                                    reportDroppedFault("webrtc gathering state");
                                                }
                                            }),
                                            w));
    handlers.push_back(gst::connectWithData(e, "on-data-channel",
                                            G_CALLBACK(+[](GstElement*, GstWebRTCDataChannel* ch, gpointer data) {
                                                try {
                                                    if (auto self = lock(data)) self->handleDataChannel(ch);
                                                } catch (...) {
                                                    reportDroppedFault("webrtc data channel");
                                                }
                                            }),
                                            w));
}

// ---- events from the stack (stack threads: post only) ----

void PeerConnection::Impl::reportError(Error err) {
    exec->post([w = Weak(weak_from_this()), err = std::move(err)] {
        auto self = w.lock();
        if (!self) return;
        std::function<void(const Error&)> cb;
        {
            std::lock_guard lk(self->mu);
            cb = self->onError;
        }
        self->log(err.text());
        if (cb) cb(err);
    });
}

// An element error stops that part of the pipeline for good. The one seen in practice comes from
// the SCTP encoder when the peer closes its connection; webrtcbin then reports no state change
// at all (neither the channels nor the connection), so the peer's departure would go unnoticed.
// Treat it as a failed connection: the channels are closed and "failed" is reported.
void PeerConnection::Impl::failFromPipeline(Error err) {
    exec->post([w = Weak(weak_from_this()), err = std::move(err)] {
        auto self = w.lock();
        if (!self) return;
        std::vector<std::shared_ptr<GstDataChannel>> chans;
        std::function<void(ConnectionState)> connCb;
        std::function<void(const Error&)> errCb;
        bool report = false;
        {
            std::lock_guard lk(self->mu);
            if (self->closed) return;
            chans = self->channels;
            if (self->connection != ConnectionState::Failed && self->connection != ConnectionState::Closed) {
                self->connection = ConnectionState::Failed;
                report = true;
            }
            connCb = self->onConnection;
            errCb = self->onError;
        }
        self->log(err.text());
        for (auto& c : chans) c->detach();
        if (errCb) errCb(err);
        if (report && connCb) connCb(ConnectionState::Failed);
    });
}

void PeerConnection::Impl::handleLocalCandidate(guint mline, const gchar* cand) {
    IceCandidate c;
    c.candidate = cand ? cand : "";
    c.sdpMLineIndex = static_cast<int>(mline);
    if (auto ld = description("local-description")) {
        auto media = parseSdpMedia(ld->sdp);
        if (mline < media.size()) {
            c.sdpMid = media[mline].mid;
            c.usernameFragment = media[mline].iceUfrag;
        }
    }
    std::lock_guard lk(mu);
    if (closed) return;
    ++candidateCount;
    if (!candidatesReleased) {
        heldCandidates.push_back(std::move(c));
        return;
    }
    exec->post([w = Weak(weak_from_this()), c = std::move(c)] {
        auto self = w.lock();
        if (!self) return;
        std::function<void(const IceCandidate&)> cb;
        {
            std::lock_guard lk(self->mu);
            cb = self->onCandidate;
        }
        if (cb) cb(c);
    });
}

void PeerConnection::Impl::handleConnectionState() {
    GstWebRTCPeerConnectionState raw = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc.get(), "connection-state", &raw, nullptr);
    ConnectionState s = mapConnection(raw);
    {
        std::lock_guard lk(mu);
        if (closed || s == connection) return;
        connection = s;
    }
    exec->post([w = Weak(weak_from_this()), s] {
        auto self = w.lock();
        if (!self) return;
        std::function<void(ConnectionState)> cb;
        {
            std::lock_guard lk(self->mu);
            cb = self->onConnection;
        }
        if (cb) cb(s);
    });
}

void PeerConnection::Impl::handleIceState() {
    GstWebRTCICEConnectionState raw = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(webrtc.get(), "ice-connection-state", &raw, nullptr);
    IceConnectionState s = mapIce(raw);
    {
        std::lock_guard lk(mu);
        if (closed || ice == s) return;
        ice = s;
    }
    exec->post([w = Weak(weak_from_this()), s] {
        auto self = w.lock();
        if (!self) return;
        std::function<void(IceConnectionState)> cb;
        {
            std::lock_guard lk(self->mu);
            cb = self->onIce;
        }
        if (cb) cb(s);
    });
}

void PeerConnection::Impl::handleGatheringState() {
    GstWebRTCICEGatheringState raw = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(webrtc.get(), "ice-gathering-state", &raw, nullptr);
    IceGatheringState s = mapGathering(raw);
    bool noCandidate = false;
    {
        std::lock_guard lk(mu);
        if (closed || gathering == s) return;
        gathering = s;
        // A TURN server that refuses us (bad credentials, unusable URL) is silent: gathering just
        // completes with nothing. With relay-only ICE the connection can never stand then.
        noCandidate = s == IceGatheringState::Complete && cfg.relayOnly && candidateCount == 0;
    }
    exec->post([w = Weak(weak_from_this()), s] {
        auto self = w.lock();
        if (!self) return;
        std::function<void(IceGatheringState)> cb;
        {
            std::lock_guard lk(self->mu);
            cb = self->onGathering;
        }
        if (cb) cb(s);
    });
    if (noCandidate) checkNoCandidateLater();
}

void PeerConnection::Impl::handleDataChannel(GstWebRTCDataChannel* ch) {
    auto channel = GstDataChannel::wrap(ch);
    {
        std::lock_guard lk(mu);
        if (closed) return;  // the wrapper goes away with this scope
        std::erase_if(channels, [](const auto& c) { return c->finished(); });
        channels.push_back(channel);
    }
    exec->post([w = Weak(weak_from_this()), channel] {
        auto self = w.lock();
        if (!self) return;
        std::function<void(MessageChannelPtr)> cb;
        {
            std::lock_guard lk(self->mu);
            cb = self->onChannel;
        }
        if (cb) cb(channel);
        channel->start();
    });
}

std::optional<SessionDescription> PeerConnection::Impl::description(const char* property) const {
    GstWebRTCSessionDescription* raw = nullptr;
    g_object_get(webrtc.get(), property, &raw, nullptr);
    if (!raw) return std::nullopt;
    gst::DescriptionPtr owner(raw);
    return gst::fromGst(raw);
}

Status PeerConnection::Impl::bindTracks(const std::string& answerSdp) {
    auto media = parseSdpMedia(answerSdp);
    std::vector<std::shared_ptr<GstLocalTrack>> ts;
    {
        std::lock_guard lk(mu);
        ts = tracks;
    }
    for (auto& t : ts)
        if (auto st = t->bind(pipeline.get(), webrtc.get(), media); !st) return st;
    return {};
}

// ---- close ----

void PeerConnection::Impl::close() {
    std::vector<std::shared_ptr<GstDataChannel>> chans;
    std::vector<std::shared_ptr<GstLocalTrack>> ts;
    bool deliverClosed = false;
    {
        std::lock_guard lk(mu);
        if (closed) return;
        closed = true;
        chans = channels;
        ts = tracks;
        deliverClosed = connection != ConnectionState::Closed;
        connection = ConnectionState::Closed;
        heldCandidates.clear();
    }
    // Data channels first: the peer sees their close at once, while a vanished transport takes
    // it many seconds to notice.
    for (auto& c : chans) c->close();
    auto deadline = std::chrono::steady_clock::now() + kChannelCloseWait;
    bool allClosed = true;
    for (auto& c : chans) allClosed = c->waitClosed(deadline) && allClosed;
    // The stack reports the close when the peer's reset arrives, before our acknowledgement of
    // that reset has left; the peer's channel stays "closing" until it gets it. Let it go out.
    if (!chans.empty() && allClosed) std::this_thread::sleep_for(kChannelCloseLinger);

    for (gulong id : handlers)
        if (g_signal_handler_is_connected(webrtc.get(), id)) g_signal_handler_disconnect(webrtc.get(), id);
    handlers.clear();
    if (niceAgent && niceHandler && g_signal_handler_is_connected(niceAgent.get(), niceHandler))
        g_signal_handler_disconnect(niceAgent.get(), niceHandler);
    niceHandler = 0;
    TaskHandle watch, noCandidate;
    {
        std::lock_guard lk(mu);
        watch = gatherWatch;
        noCandidate = noCandidateWatch;
    }
    watch.stop();
    noCandidate.stop();
    for (auto& t : ts) t->closeTrack();
    retransmissions->stop();

    // Stopping the pipeline releases the TURN allocation; bounded so a stuck element cannot hold
    // the caller. A late stop finishes on its own task, which keeps the pipeline alive and is
    // joined when the connection goes.
    {
        auto done = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
        auto finished = std::make_shared<bool>(false);
        GstElement* p = gst::ref(pipeline.get());
        tasks.spawn("vk-pc-stop", [p, done, finished](std::stop_token) {
            gst_element_set_state(p, GST_STATE_NULL);
            gst_object_unref(p);
            std::lock_guard lk(done->first);
            *finished = true;
            done->second.notify_all();
        });
        std::unique_lock lk(done->first);
        if (!done->second.wait_for(lk, kPipelineStopWait, [&] { return *finished; }))
            log("webrtc: pipeline did not stop in time");
    }
    for (auto& c : chans) c->detach();

    // Closing the pipeline reports no state of its own: deliver "closed" ourselves.
    if (deliverClosed) {
        exec->post([w = Weak(weak_from_this())] {
            auto self = w.lock();
            if (!self) return;
            std::function<void(IceConnectionState)> iceCb;
            std::function<void(ConnectionState)> connCb;
            {
                std::lock_guard lk(self->mu);
                iceCb = self->onIce;
                connCb = self->onConnection;
            }
            if (iceCb) iceCb(IceConnectionState::Closed);
            if (connCb) connCb(ConnectionState::Closed);
        });
    }
    exec->shutdown();
}

// ---- public ----

PeerConnection::PeerConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

PeerConnection::~PeerConnection() { close(); }

Result<std::unique_ptr<PeerConnection>> PeerConnection::create(PeerConfig config) {
    if (auto st = initWebRtcStack(config.log); !st) return wrap("peer connection", st.error());
    auto impl = std::make_shared<Impl>();
    impl->cfg = std::move(config);
    if (auto st = impl->setup(); !st) {
        impl->close();
        return wrap("peer connection", st.error());
    }
    return std::unique_ptr<PeerConnection>(new PeerConnection(std::move(impl)));
}

Result<std::shared_ptr<LocalTrack>> PeerConnection::addTrack(const TrackSpec& spec) {
    auto fields = codecCapsFields(spec);
    if (!fields) return wrap("add track " + spec.trackId, fields.error());
    {
        std::lock_guard lk(impl_->mu);
        if (impl_->closed) return Error("add track " + spec.trackId + ": connection closed");
    }
    uint32_t ssrc = randomSsrc();
    // Codec preferences without a payload type, so the intersection with the peer's offer keeps
    // the peer's numbers; the SSRC in them is signalled in our description.
    gst::CapsPtr caps(gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, fields->media.c_str(),
                                          "encoding-name", G_TYPE_STRING, fields->encodingName.c_str(),
                                          "clock-rate", G_TYPE_INT, static_cast<int>(fields->clockRate), "ssrc",
                                          G_TYPE_UINT, ssrc, nullptr));
    for (const auto& [k, v] : fields->fields) gst_caps_set_simple(caps.get(), k.c_str(), G_TYPE_STRING, v.c_str(), nullptr);
    GstWebRTCRTPTransceiver* raw = nullptr;
    g_signal_emit_by_name(impl_->webrtc.get(), "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                          caps.get(), &raw);
    if (!raw) return Error("add track " + spec.trackId + ": the stack refused the transceiver");
    // Video answers the receiver's NACKs with retransmissions (RTX on an SSRC of its own, from
    // the stack's bounded history of sent packets): without them one lost packet freezes the
    // picture until the next key frame, although the answer promises "nack". Each frame's last
    // packet is also resent once on the track's own account (gst_local_track.h).
    std::shared_ptr<RetransmissionSenders> resend;
    if (fields->media == "video") {
        g_object_set(raw, "do-nack", TRUE, nullptr);
        resend = impl_->retransmissions;
    }
    auto track = std::make_shared<GstLocalTrack>(spec, ssrc, gst::TransceiverPtr(raw), std::move(resend));
    std::lock_guard lk(impl_->mu);
    impl_->tracks.push_back(track);
    return std::shared_ptr<LocalTrack>(track);
}

Result<MessageChannelPtr> PeerConnection::createDataChannel(const std::string& label, const DataChannelInit& init,
                                                            const std::function<void(MessageChannel&)>& setup) {
    {
        std::lock_guard lk(impl_->mu);
        if (impl_->closed) return Error("create data channel " + label + ": connection closed");
    }
    gst::StructurePtr opts(gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, init.ordered ? TRUE : FALSE, nullptr));
    if (init.maxRetransmits >= 0) gst_structure_set(opts.get(), "max-retransmits", G_TYPE_INT, init.maxRetransmits, nullptr);
    if (init.maxPacketLifeTime >= 0)
        gst_structure_set(opts.get(), "max-packet-lifetime", G_TYPE_INT, init.maxPacketLifeTime, nullptr);
    if (!init.protocol.empty()) gst_structure_set(opts.get(), "protocol", G_TYPE_STRING, init.protocol.c_str(), nullptr);
    GstWebRTCDataChannel* raw = nullptr;
    g_signal_emit_by_name(impl_->webrtc.get(), "create-data-channel", label.c_str(), opts.get(), &raw);
    if (!raw) return Error("create data channel " + label + ": refused by the stack");
    gst::DataChannelPtr owner(raw);
    auto channel = GstDataChannel::wrap(raw);
    if (setup) setup(*channel);
    channel->start();
    std::lock_guard lk(impl_->mu);
    std::erase_if(impl_->channels, [](const auto& c) { return c->finished(); });
    impl_->channels.push_back(channel);
    return MessageChannelPtr(channel);
}

Status PeerConnection::setRemoteDescription(const SessionDescription& desc) {
    if (auto st = impl_->ensureOpen("set remote description"); !st) return st;
    auto gd = gst::toGst(desc);
    if (!gd) return wrap("set remote description", gd.error());
    auto r = gst::runPromise(
        [&](GstPromise* p) { g_signal_emit_by_name(impl_->webrtc.get(), "set-remote-description", gd->get(), p); },
        kDescriptionTimeout);
    if (!r) return wrap("set remote description", r.error());
    if ((*gd)->type == GST_WEBRTC_SDP_TYPE_ANSWER)
        if (auto st = impl_->bindTracks(desc.sdp); !st) return wrap("set remote description", st.error());
    return {};
}

namespace {

Result<SessionDescription> createDescription(GstElement* webrtc, const char* action, const char* field) {
    auto r = gst::runPromise([&](GstPromise* p) { g_signal_emit_by_name(webrtc, action, nullptr, p); },
                             kDescriptionTimeout);
    if (!r) return r.error();
    if (!*r || !gst_structure_has_field(r->get(), field)) return Error("no description in the reply");
    GstWebRTCSessionDescription* raw = nullptr;
    gst_structure_get(r->get(), field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &raw, nullptr);
    gst::DescriptionPtr owner(raw);
    if (!raw) return Error("no description in the reply");
    return gst::fromGst(raw);
}

}  // namespace

Result<SessionDescription> PeerConnection::createAnswer() {
    if (auto st = impl_->ensureOpen("create answer"); !st) return st.error();
    auto r = createDescription(impl_->webrtc.get(), "create-answer", "answer");
    if (!r) return wrap("create answer", r.error());
    r->sdp = applyTrackIds(r->sdp, impl_->trackIds());
    if (auto offer = impl_->description("remote-description"))
        r->sdp = answerHeaderExtension(r->sdp, offer->sdp, impl_->playoutDelaySsrcs(), kPlayoutDelayUri);
    return r;
}

Result<SessionDescription> PeerConnection::createOffer() {
    if (auto st = impl_->ensureOpen("create offer"); !st) return st.error();
    auto r = createDescription(impl_->webrtc.get(), "create-offer", "offer");
    if (!r) return wrap("create offer", r.error());
    r->sdp = applyTrackIds(r->sdp, impl_->trackIds());
    return r;
}

Status PeerConnection::setLocalDescription(const SessionDescription& desc) {
    if (auto st = impl_->ensureOpen("set local description"); !st) return st;
    auto gd = gst::toGst(desc);
    if (!gd) return wrap("set local description", gd.error());
    auto r = gst::runPromise(
        [&](GstPromise* p) { g_signal_emit_by_name(impl_->webrtc.get(), "set-local-description", gd->get(), p); },
        kDescriptionTimeout);
    if (!r) return wrap("set local description", r.error());
    if ((*gd)->type == GST_WEBRTC_SDP_TYPE_ANSWER)
        if (auto st = impl_->bindTracks(desc.sdp); !st) return wrap("set local description", st.error());
    return {};
}

std::optional<SessionDescription> PeerConnection::localDescription() const {
    return impl_->description("local-description");
}

std::optional<SessionDescription> PeerConnection::remoteDescription() const {
    return impl_->description("remote-description");
}

std::vector<NegotiatedCodec> PeerConnection::negotiatedCodecs() const {
    auto ld = localDescription();
    return ld ? webrtc::negotiatedCodecs(ld->sdp) : std::vector<NegotiatedCodec>{};
}

Status PeerConnection::addRemoteCandidate(const IceCandidate& candidate) {
    std::string line = trim(candidate.candidate);
    if (startsWith(line, "a=")) line = line.substr(2);
    if (line.empty()) return {};
    if (!startsWith(line, "candidate:")) return Error("add ice candidate: not a candidate line " + goQuote(line));
    auto rd = remoteDescription();
    if (!rd) return Error("add ice candidate: no remote description");
    auto media = parseSdpMedia(rd->sdp);
    int mline = candidate.sdpMLineIndex;
    if (mline < 0 || mline >= static_cast<int>(media.size())) {
        mline = -1;
        for (size_t i = 0; i < media.size() && !candidate.sdpMid.empty(); ++i)
            if (media[i].mid == candidate.sdpMid) mline = static_cast<int>(i);
        if (mline < 0) {
            if (candidate.sdpMLineIndex >= 0 || !candidate.sdpMid.empty())
                return Error("add ice candidate: no m-line " +
                             (candidate.sdpMid.empty() ? std::to_string(candidate.sdpMLineIndex) : goQuote(candidate.sdpMid)));
            mline = 0;  // bundled: every candidate belongs to the first transport
        }
    }
    if (!candidate.usernameFragment.empty() && !media[mline].iceUfrag.empty() &&
        candidate.usernameFragment != media[mline].iceUfrag)
        return Error("add ice candidate: usernameFragment " + goQuote(candidate.usernameFragment) +
                     " is not the current one");
    {
        std::lock_guard lk(impl_->mu);
        if (impl_->closed) return Error("add ice candidate: connection closed");
    }
    g_signal_emit_by_name(impl_->webrtc.get(), "add-ice-candidate", static_cast<guint>(mline), line.c_str());
    return {};
}

void PeerConnection::releaseLocalCandidates() {
    std::vector<IceCandidate> held;
    {
        std::lock_guard lk(impl_->mu);
        if (impl_->candidatesReleased) return;
        impl_->candidatesReleased = true;
        held.swap(impl_->heldCandidates);
    }
    if (held.empty()) return;
    impl_->exec->post([w = Impl::Weak(impl_), held = std::move(held)] {
        auto self = w.lock();
        if (!self) return;
        std::function<void(const IceCandidate&)> cb;
        {
            std::lock_guard lk(self->mu);
            cb = self->onCandidate;
        }
        if (cb)
            for (const auto& c : held) cb(c);
    });
}

void PeerConnection::holdLocalCandidates() {
    std::lock_guard lk(impl_->mu);
    impl_->candidatesReleased = false;
}

ConnectionState PeerConnection::connectionState() const {
    std::lock_guard lk(impl_->mu);
    return impl_->connection;
}

void PeerConnection::onLocalCandidate(std::function<void(const IceCandidate&)> cb) {
    std::lock_guard lk(impl_->mu);
    impl_->onCandidate = std::move(cb);
}
void PeerConnection::onConnectionState(std::function<void(ConnectionState)> cb) {
    std::lock_guard lk(impl_->mu);
    impl_->onConnection = std::move(cb);
}
void PeerConnection::onIceConnectionState(std::function<void(IceConnectionState)> cb) {
    std::lock_guard lk(impl_->mu);
    impl_->onIce = std::move(cb);
}
void PeerConnection::onGatheringState(std::function<void(IceGatheringState)> cb) {
    std::lock_guard lk(impl_->mu);
    impl_->onGathering = std::move(cb);
}
void PeerConnection::onDataChannel(std::function<void(MessageChannelPtr)> cb) {
    std::lock_guard lk(impl_->mu);
    impl_->onChannel = std::move(cb);
}
void PeerConnection::onError(std::function<void(const Error&)> cb) {
    std::lock_guard lk(impl_->mu);
    impl_->onError = std::move(cb);
}

void PeerConnection::close() {
    if (impl_) impl_->close();
}

}  // namespace velkor::webrtc
