/*
 * Runs one viewer-side WebRTC session through the broker's mailbox. It fetches TURN credentials
 * and builds a relay-only connection with a STUN entry taken from the broker URL. It posts the
 * offer and its local candidates, then long-polls for the agent's signals and hands each batch to
 * hostPeerSignals. A peerShared object, held by shared_ptr in the callbacks that need it, carries
 * the first failure, a stop source that cuts polls and pauses short, the frame assembler and a
 * weak handle on the control channel. Stack callbacks only record failures; the polling loop alone
 * returns, through finish.
 */
#include "viewer/host_peer.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "broker/signal_api.h"
#include "core/cancel.h"
#include "core/strings.h"
#include "media/jpeg_chunks.h"
#include "viewer/host_peer_signals.h"
#include "webrtc/peer_connection.h"
#include "webrtc/signal_json.h"

namespace velkor {
namespace {

constexpr int64_t kLongPollMS = 15000;
// The pauses after a handled batch and after a failed poll; both end early once wake is requested.
constexpr auto kAfterBatch = std::chrono::milliseconds(300);
constexpr auto kAfterPollError = std::chrono::milliseconds(500);

// What the stack's threads share with the polling loop.
struct peerShared {
    OneSlotQueue<Error> done;  // the first failure ends the session; a second one is dropped
    std::stop_source wake;     // ends the loop's poll or pause at once
    media::frameAssembler assembler;
    std::atomic<int> frames{0};
    std::mutex chMu;
    // Weak, so the send function handed to onControlReady does not keep the channel alive; once
    // the channel is gone that function answers an error.
    std::weak_ptr<MessageChannel> control;

    void fail(Error e) {
        // The error is stored before the stop, so the loop finds it as soon as the stop wakes it.
        done.tryPut(std::move(e));
        wake.request_stop();
    }
};

// Parses without exceptions: malformed text gives a discarded json value instead of throwing.
nlohmann::json payloadOf(const std::string& jsonText) { return nlohmann::json::parse(jsonText, nullptr, false); }

void watchControl(MessageChannel& ch, const std::shared_ptr<peerShared>& sh, const hostPeerArgs& a) {
    // Copies of the callbacks are captured, so the channel handlers never refer to `a` itself.
    auto log = a.logf;
    auto ready = a.onControlReady;
    auto onFrame = a.onFrame;
    ch.onOpen([sh, log, ready] {
        logLine(log, "datachannel open, sending ping");
        // chMu is held only to take a strong reference; the send itself runs outside the lock.
        auto send = [sh](std::string_view text) -> Status {
            std::shared_ptr<MessageChannel> c;
            {
                std::lock_guard lock(sh->chMu);
                c = sh->control.lock();
            }
            if (!c) return Error("control channel closed");
            return c->sendText(text);
        };
        if (ready) ready(send);
        if (auto st = send("ping"); !st.ok()) logLine(log, "ping send error: " + st.error().text());
    });
    ch.onClose([ready] {
        if (ready) ready({});
    });
    ch.onMessage([sh, log, onFrame](const ChannelMessage& m) {
        // Text messages are only logged; binary ones are treated as JPEG chunks.
        if (!m.binary) {
            logLine(log, "dc msg: " + m.data);
            return;
        }
        auto chunk = media::parseJpegChunk(m.data);
        if (!chunk) return;
        auto jpeg = sh->assembler.pushChunk(chunk->frameId, chunk->index, chunk->count, chunk->data);
        // pushChunk yields a picture only when this chunk completes its frame; partial frames stay
        // in the assembler.
        if (!jpeg) return;
        int n = ++sh->frames;
        // Logs frame #1 and then every 30th: #30, #60 and so on.
        if (n == 1 || n % 30 == 0) logLine(log, fmt::format("viewer got frame #{} bytes={}", n, jpeg->size()));
        if (onFrame) onFrame(std::move(*jpeg));
    });
}

}  // namespace

std::string stunUrlForBroker(const std::string& brokerURL) {
    std::string host;
    if (const char* h = std::getenv("VELKOR_STUN_HOST"); h && *h) {
        host = trim(h);
    } else {
        host = trim(brokerURL);
        if (auto p = host.find("://"); p != std::string::npos) host = host.substr(p + 3);
        host = host.substr(0, host.find_first_of("/?#"));
        if (auto at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
        // A bracketed IPv6 literal keeps its brackets: "[::1]:443" gives "[::1]". Any other host
        // is cut at its first colon.
        host = !host.empty() && host[0] == '[' ? host.substr(0, host.find(']') + 1) : host.substr(0, host.find(':'));
    }
    return "stun:" + host + ":3478";
}

Status runViewerWebRTC(const hostPeerArgs& a, std::stop_token stop) {
    auto sh = std::make_shared<peerShared>();
    // An outer stop is forwarded to wake, so one token ends polls, pauses and posts in flight.
    std::stop_callback onStop(stop, [sh] { sh->wake.request_stop(); });
    StopScope scope(sh->wake.get_token());
    auto log = [&a](const std::string& line) { logLine(a.logf, line); };
    // `a` is copied into post because post is also stored in the local-candidate callback.
    auto post = [a, sh](const std::string& type, const nlohmann::json& payload) {
        StopScope postScope(sh->wake.get_token());
        return postSignalViewer(*a.http, a.brokerURL, a.sid, a.viewerID, a.viewerSecret, type, payload);
    };

    auto turn = getTurn(*a.http, a.brokerURL, a.viewerID, a.viewerSecret);
    if (!turn.ok()) return turn.error();
    webrtc::PeerConfig cfg;
    cfg.iceServers.push_back({{stunUrlForBroker(a.brokerURL)}, "", ""});
    cfg.iceServers.push_back({turn->urls, turn->username, turn->credential});
    cfg.relayOnly = true;
    cfg.log = a.logf;
    auto created = webrtc::PeerConnection::create(cfg);
    if (!created.ok()) return created.error();
    std::unique_ptr<webrtc::PeerConnection> pc = std::move(*created);
    // Every return after the connection exists goes through finish, which closes it and tells the
    // owner with an empty send function that the control channel is gone.
    auto finish = [&](Status st) {
        pc->close();
        if (a.onControlReady) a.onControlReady({});
        return st;
    };

    // The agent answers an offer with a video section; this track only shapes it.
    if (auto track = pc->addTrack({"video/VP8", 90000, 0, "", "video", "velkor"}); !track.ok()) {
        return finish(wrap("add track", track.error()));
    }
    pc->onLocalCandidate([post, logf = a.logf](const webrtc::IceCandidate& c) {
        // A candidate with empty text is not posted.
        if (c.candidate.empty()) return;
        logLine(logf, "viewer local ICE: " + c.candidate);
        if (auto st = post("ice", payloadOf(webrtc::toJson(c))); !st.ok()) logLine(logf, "post ice error: " + st.error().text());
    });
    pc->onConnectionState([logf = a.logf](webrtc::ConnectionState s) {
        logLine(logf, "webrtc state: " + std::string(webrtc::toString(s)));
    });
    pc->onIceConnectionState([sh, logf = a.logf](webrtc::IceConnectionState s) {
        logLine(logf, "ice state: " + std::string(webrtc::toString(s)));
        if (s == webrtc::IceConnectionState::Failed) sh->fail(Error("ICE failed"));
    });
    // Relay-only gathering without a candidate never reaches "failed": end the session too.
    pc->onError([sh](const Error& e) { sh->fail(wrap("webrtc", e)); });

    // The handlers are attached in the creation callback, before sh->control is set below. Until
    // then a send finds no channel and answers "control channel closed".
    auto control = pc->createDataChannel("control", webrtc::DataChannelInit{false, 0, -1, ""},
                                         [&](MessageChannel& ch) { watchControl(ch, sh, a); });
    if (!control.ok()) return finish(control.error());
    {
        std::lock_guard lock(sh->chMu);
        sh->control = *control;
    }

    auto offer = pc->createOffer();
    if (!offer.ok()) return finish(offer.error());
    if (auto st = pc->setLocalDescription(*offer); !st.ok()) return finish(st);
    if (auto st = post("offer", payloadOf(webrtc::toJson(*offer))); !st.ok()) return finish(wrap("post offer", st.error()));
    pc->releaseLocalCandidates();
    log("offer posted, polling for answer");

    // The actions capture pc by reference; signals lives in this frame, so it is only used while
    // pc exists.
    hostPeerSignals signals({[&](const webrtc::SessionDescription& d) { return pc->setRemoteDescription(d); },
                             [&](const webrtc::IceCandidate& c) { return pc->addRemoteCandidate(c); }, a.logf});
    int64_t cursor = 0;
    const std::stop_token wake = sh->wake.get_token();
    for (;;) {
        // A recorded failure is checked before the stop, so an ICE or stack error is what the
        // session answers even when a stop arrives at the same time.
        if (auto failure = sh->done.tryTake()) return finish(*failure);
        if (stop.stop_requested()) return finish(Error("host peer: stopped"));
        auto batch = getSignalsViewer(*a.http, a.brokerURL, a.sid, a.viewerID, a.viewerSecret, cursor, kLongPollMS);
        if (!batch.ok()) {
            // A poll cut short by wake loops back without logging or pausing, so the checks above
            // end the session at once.
            if (wake.stop_requested()) continue;
            log("poll err: " + batch.error().text());
            sleepFor(wake, kAfterPollError);
            continue;
        }
        // The cursor only grows, and the next poll gets the new value.
        cursor = signals.handle(*batch, cursor);
        sleepFor(wake, kAfterBatch);
    }
}

}  // namespace velkor
