#include "agent/answerer_peer.h"

#include "webrtc/peer_connection.h"

namespace velkor {
namespace {

webrtc::IceCandidate toLayer(const IceCandidateInit& c) {
    webrtc::IceCandidate o;
    o.candidate = c.candidate;
    o.sdpMid = c.sdpMid.value_or("");
    o.sdpMLineIndex = c.sdpMLineIndex ? static_cast<int>(*c.sdpMLineIndex) : -1;
    o.usernameFragment = c.usernameFragment.value_or("");
    return o;
}

IceCandidateInit fromLayer(const webrtc::IceCandidate& c) {
    IceCandidateInit o;
    o.candidate = c.candidate;
    if (!c.sdpMid.empty()) o.sdpMid = c.sdpMid;
    if (c.sdpMLineIndex >= 0 && c.sdpMLineIndex <= 65535) o.sdpMLineIndex = static_cast<uint16_t>(c.sdpMLineIndex);
    if (!c.usernameFragment.empty()) o.usernameFragment = c.usernameFragment;
    return o;
}

// Packets written to a track after the connection went away fail; the stream then ends.
class TrackSink : public RtpSink {
public:
    explicit TrackSink(std::shared_ptr<webrtc::LocalTrack> t) : track_(std::move(t)) {}
    Status writeRtp(std::span<const uint8_t> packet) override { return track_->writeRtp(packet); }
    uint64_t keyFrameRequests() const override { return track_->keyFrameRequests(); }

private:
    std::shared_ptr<webrtc::LocalTrack> track_;
};

class WebrtcAnswererPeer : public AnswererPeer {
public:
    WebrtcAnswererPeer(std::unique_ptr<webrtc::PeerConnection> pc, std::shared_ptr<webrtc::LocalTrack> video,
                       std::shared_ptr<webrtc::LocalTrack> audio)
        : pc_(std::move(pc)), video_(std::move(video)), audio_(std::move(audio)) {}
    ~WebrtcAnswererPeer() override { pc_->close(); }

    Status setRemoteOffer(const std::string& sdp) override { return pc_->setRemoteDescription({"offer", sdp}); }
    Result<std::string> createAnswer() override {
        auto answer = pc_->createAnswer();
        if (!answer) return answer.error();
        if (auto st = pc_->setLocalDescription(*answer); !st) return wrap("set local description", st.error());
        pc_->releaseLocalCandidates();
        return answer->sdp;
    }
    Status addRemoteCandidate(const IceCandidateInit& c) override { return pc_->addRemoteCandidate(toLayer(c)); }
    std::string localDescriptionSdp() override {
        auto d = pc_->localDescription();
        return d ? d->sdp : std::string();
    }
    std::optional<int> negotiatedPayloadType(std::string_view mime) override {
        for (const auto& c : pc_->negotiatedCodecs())
            if (c.mimeType == mime && c.payloadType >= 0) return c.payloadType;
        return std::nullopt;
    }
    RtpSink& videoTrack() override { return video_; }
    RtpSink& audioTrack() override { return audio_; }
    void close() override { pc_->close(); }

private:
    std::unique_ptr<webrtc::PeerConnection> pc_;
    TrackSink video_, audio_;
};

}  // namespace

PeerFactory webrtcPeerFactory(LogSink log) {
    return [log](const std::vector<IceServerConfig>& servers, PeerHandlers h) -> Result<std::shared_ptr<AnswererPeer>> {
        webrtc::PeerConfig cfg;
        for (const auto& s : servers) cfg.iceServers.push_back({s.urls, s.username, s.credential});
        cfg.relayOnly = true;
        cfg.log = log;
        auto pc = webrtc::PeerConnection::create(cfg);
        if (!pc) return wrap("create peer connection", pc.error());
        // Frames are shown as soon as they are decoded (playout delay 0/0 where the viewer
        // offers the extension): a screen is read, not watched as a film, and the receiver's
        // smoothing buffer would add its target delay to every change.
        auto video = (*pc)->addTrack({"video/H264", 90000, 0,
                                      "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f", "video",
                                      "velkor", webrtc::PlayoutDelay{0, 0}});
        if (!video) return wrap("add video track", video.error());
        // Audio in a stream of its own: tracks of one stream are played in sync, and the browser
        // would hold every video frame back to match audio's jitter buffer (40-70 ms). Remote
        // support needs the picture at once, not lip sync.
        auto audio = (*pc)->addTrack({"audio/opus", 48000, 2, "", "audio", "velkor-audio"});
        if (!audio) return wrap("add audio track", audio.error());
        // The stack reads and handles the senders' incoming RTCP itself; nothing to drain here.
        auto& conn = **pc;
        if (h.onConnectionState)
            conn.onConnectionState([cb = h.onConnectionState](webrtc::ConnectionState s) { cb(webrtc::toString(s)); });
        if (h.onIceConnectionState)
            conn.onIceConnectionState(
                [cb = h.onIceConnectionState](webrtc::IceConnectionState s) { cb(webrtc::toString(s)); });
        if (h.onGatheringState)
            conn.onGatheringState([cb = h.onGatheringState](webrtc::IceGatheringState s) { cb(webrtc::toString(s)); });
        if (h.onLocalCandidate)
            conn.onLocalCandidate([cb = h.onLocalCandidate](const webrtc::IceCandidate& c) {
                if (!c.candidate.empty()) cb(fromLayer(c));
            });
        if (h.onDataChannel) conn.onDataChannel(h.onDataChannel);
        if (h.onError) conn.onError(h.onError);
        return std::shared_ptr<AnswererPeer>(
            std::make_shared<WebrtcAnswererPeer>(std::move(*pc), std::move(*video), std::move(*audio)));
    };
}

}  // namespace velkor
