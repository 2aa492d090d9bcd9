#pragma once
// A WebRTC peer connection over GStreamer's webrtcbin, with nothing of GStreamer in its
// interface. It answers a browser's offer (the agent) and can make offers (the viewer's host
// peer) with the same calls.
//
// Lifecycle:
//   create(config)            stack initialised, ICE servers and relay policy set, pipeline running
//   addTrack(...)             before the first offer/answer (one per kind)
//   on...(callback)           before negotiation starts
//   answerer: setRemoteDescription(offer) -> createAnswer() -> setLocalDescription(answer)
//   offerer:  createOffer() -> setLocalDescription(offer) -> setRemoteDescription(answer)
//   releaseLocalCandidates()  after our description has been sent to the peer: candidates found
//                             before that are held (a peer may drop a candidate that arrives
//                             before the description), then delivered in order, later ones at once
//   addRemoteCandidate(...)   any time after the remote description is set
//   close()                   bounded; data channels are closed first so the peer learns at once,
//                             and a final "closed" connection state is delivered
//
// Callbacks run one at a time on the connection's own thread, in the order the stack reported
// the events; they may block briefly (an HTTP post) but must not wait for the connection's own
// callbacks. Data-channel callbacks run on each channel's own thread. Blocking calls
// (descriptions) must not be made from inside a callback of the stack, and are bounded in time.
//
// Environment: VELKOR_ICE_LOCAL_ADDR (comma-separated addresses) restricts ICE to those local
// addresses; test networks with only loopback need 127.0.0.1 there.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/log.h"
#include "core/message_channel.h"
#include "webrtc/local_track.h"
#include "webrtc/types.h"

namespace velkor::webrtc {

struct PeerConfig {
    std::vector<IceServer> iceServers;
    bool relayOnly = true;                    // gather and use relayed candidates only
    std::vector<std::string> localAddresses;  // added to those of VELKOR_ICE_LOCAL_ADDR
    LogSink log;                              // layer's own lines; standard output when empty
};

class PeerConnection {
public:
    static Result<std::unique_ptr<PeerConnection>> create(PeerConfig config);
    ~PeerConnection();  // close()
    PeerConnection(const PeerConnection&) = delete;
    PeerConnection& operator=(const PeerConnection&) = delete;

    // A send-only track; the SSRC is chosen at random and signalled in our description.
    Result<std::shared_ptr<LocalTrack>> addTrack(const TrackSpec& spec);
    // A data channel opened by us; `setup` installs its callbacks before any is delivered.
    Result<MessageChannelPtr> createDataChannel(const std::string& label, const DataChannelInit& init,
                                                const std::function<void(MessageChannel&)>& setup);

    Status setRemoteDescription(const SessionDescription& desc);
    Result<SessionDescription> createAnswer();
    Result<SessionDescription> createOffer();
    Status setLocalDescription(const SessionDescription& desc);
    std::optional<SessionDescription> localDescription() const;
    std::optional<SessionDescription> remoteDescription() const;
    // Codecs of the local description's accepted m-lines (payload types as negotiated).
    std::vector<NegotiatedCodec> negotiatedCodecs() const;

    // The m-line comes from sdpMLineIndex, else from sdpMid; a candidate whose usernameFragment
    // does not belong to the current remote description is refused. An empty candidate
    // (end of candidates) is accepted and ignored.
    Status addRemoteCandidate(const IceCandidate& candidate);
    void releaseLocalCandidates();
    // Holds candidates again until the next releaseLocalCandidates() (before answering a
    // re-offer that restarts ICE). Candidates start out held.
    void holdLocalCandidates();

    ConnectionState connectionState() const;

    void onLocalCandidate(std::function<void(const IceCandidate&)> cb);
    void onConnectionState(std::function<void(ConnectionState)> cb);
    void onIceConnectionState(std::function<void(IceConnectionState)> cb);
    void onGatheringState(std::function<void(IceGatheringState)> cb);
    // Channels the peer opens; install the channel's callbacks inside this callback.
    void onDataChannel(std::function<void(MessageChannelPtr)> cb);
    // Failures found outside a call: relay-only gathering that ended without a candidate,
    // errors of the media pipeline.
    void onError(std::function<void(const Error&)> cb);

    void close();

    struct Impl;

private:
    explicit PeerConnection(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace velkor::webrtc
