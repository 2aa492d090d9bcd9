#pragma once
// Plain values exchanged with the WebRTC layer: descriptions, candidates, states, track specs.
// No GStreamer type appears here, so any part of the program may include it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::webrtc {

// One STUN or TURN server in the form a browser takes it: "stun:host:port",
// "turn:host:port?transport=udp", "turns:host:port"; username and credential for TURN.
struct IceServer {
    std::vector<std::string> urls;
    std::string username;
    std::string credential;
};

// A session description ("offer" or "answer") with its SDP text.
struct SessionDescription {
    std::string type;
    std::string sdp;
};

// The standard candidate-initialisation object. An empty `candidate` means end of candidates.
struct IceCandidate {
    std::string candidate;         // "candidate:..." line without "a="
    std::string sdpMid;            // empty when unknown
    int sdpMLineIndex = -1;        // -1 when unknown
    std::string usernameFragment;  // empty when unknown
};

enum class ConnectionState { New, Connecting, Connected, Disconnected, Failed, Closed };
enum class IceConnectionState { New, Checking, Connected, Completed, Failed, Disconnected, Closed };
enum class IceGatheringState { New, Gathering, Complete };

// The standard names: "new", "connecting", "connected", "checking", "complete", ...
std::string_view toString(ConnectionState s);
std::string_view toString(IceConnectionState s);
std::string_view toString(IceGatheringState s);

// A local media track that carries RTP packets made elsewhere (our own packetiser, FFmpeg).
// How long a receiver may hold frames before showing them, from their capture.
struct PlayoutDelay {
    uint16_t minMs = 0;
    uint16_t maxMs = 0;
};

struct TrackSpec {
    std::string mimeType;  // "video/H264", "audio/opus"
    uint32_t clockRate = 0;
    uint16_t channels = 0;  // audio channels; 0 for video
    std::string fmtp;       // "key=value;key=value", may be empty
    std::string trackId;    // "video"
    std::string streamId;   // "velkor"
    // Asks the receiver for this playout delay (the playout-delay header extension on every
    // packet) when its offer has the extension.
    std::optional<PlayoutDelay> playoutDelay;
};

// A codec as negotiated on one m-line (payload type from the answer).
struct NegotiatedCodec {
    std::string mimeType;  // "video/H264"
    int payloadType = -1;
    uint32_t clockRate = 0;
};

// Options of a data channel that we open ourselves.
struct DataChannelInit {
    bool ordered = true;
    int maxRetransmits = -1;     // -1: not set
    int maxPacketLifeTime = -1;  // milliseconds; -1: not set
    std::string protocol;
};

}  // namespace velkor::webrtc
