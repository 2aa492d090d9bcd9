#pragma once
// What an agent session needs from the world, as small ports. The production wiring
// (answerer_wiring.cpp) binds them to the broker client, the WebRTC layer and the media and
// service code; tests bind them to fakes.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "broker/signal_messages.h"
#include "core/display_bounds.h"
#include "core/error.h"
#include "core/log.h"
#include "core/message_channel.h"
#include "core/rtp_sink.h"

namespace velkor {

// One signal of the session's mailbox as the session reads it.
struct SessionSignal {
    int64_t id = 0;
    std::string senderRole;  // "agent" or "viewer"
    std::string type;
    std::string payload;  // JSON text
};

struct IceServerConfig {
    std::vector<std::string> urls;
    std::string username;
    std::string credential;
};

// The standard candidate-initialisation object, as the signalling messages carry it.
using IceCandidateInit = iceCandidateInit;

// The broker as one session sees it: its mailbox and the TURN credentials.
class SessionBroker {
public:
    virtual ~SessionBroker() = default;
    virtual Result<IceServerConfig> getTurn() = 0;
    // Signals after `after`, at most 50, both senders.
    virtual Result<std::vector<SessionSignal>> getSignals(int64_t after) = 0;
    // Posts `payload` (encoded compactly, keys sorted) as a signal of `type`.
    virtual Status postSignal(std::string_view type, const nlohmann::json& payload) = 0;
};

// Handlers the peer calls on its own threads. They must not block for long.
struct PeerHandlers {
    std::function<void(std::string_view state)> onConnectionState;     // "new" ... "closed"
    std::function<void(std::string_view state)> onIceConnectionState;  // "checking", "connected", ...
    std::function<void(std::string_view state)> onGatheringState;      // "new", "gathering", "complete"
    std::function<void(const IceCandidateInit&)> onLocalCandidate;
    std::function<void(MessageChannelPtr)> onDataChannel;
    // A failure found outside a call (relay-only gathering without a candidate, a media
    // pipeline error): the session ends with it.
    std::function<void(const Error&)> onError;
};

// An answering peer connection with one H.264 video track and one Opus audio track
// (track IDs "video" and "audio", stream "velkor"), relay-only.
class AnswererPeer {
public:
    virtual ~AnswererPeer() = default;
    virtual Status setRemoteOffer(const std::string& sdp) = 0;
    // Creates the answer, sets it as the local description and answers its SDP.
    virtual Result<std::string> createAnswer() = 0;
    virtual Status addRemoteCandidate(const IceCandidateInit& c) = 0;
    virtual std::string localDescriptionSdp() = 0;
    // Payload type the senders negotiated for a MIME type ("video/H264", "audio/opus").
    virtual std::optional<int> negotiatedPayloadType(std::string_view mime) = 0;
    virtual RtpSink& videoTrack() = 0;
    virtual RtpSink& audioTrack() = 0;
    // Closes the data channels first, then the connection; bounded in time. The connection
    // state handler sees "closed".
    virtual void close() = 0;
};

using PeerFactory = std::function<Result<std::shared_ptr<AnswererPeer>>(const std::vector<IceServerConfig>& servers,
                                                                        PeerHandlers handlers)>;

// Parameters of one H.264 run as the session resolves them.
struct VideoRunRequest {
    std::string quality;  // normalised preset name
    bool drawCursor = true;
    bool captureAll = false;
    int displayIndex = 0;
    displayBounds rect;  // the selected display (or the union when captureAll)
    bool operator==(const VideoRunRequest&) const = default;
};

struct JpegSettings {
    int maxWidth = 0;
    int quality = 0;
    int fps = 0;
};

struct SystemFacts {
    std::string os, cpu, ram, ip, type;
};

// Media producers and local services used by a session.
struct SessionMedia {
    std::function<Status(std::stop_token, RtpSink&, int pt, const VideoRunRequest&, const LogSink&)> runH264;
    std::function<Status(std::stop_token, RtpSink&, int pt, const LogSink&)> runAudio;
    std::function<std::vector<displayBounds>()> listDisplays;
    // JPEG of the rectangle (x0, y0)-(x1, y1), scaled to at most maxWidth.
    std::function<Result<std::string>(int x0, int y0, int x1, int y1, int maxWidth, int quality)> captureJPEG;
    std::function<std::optional<int>(std::string_view sdp)> findH264PT;
    std::function<std::optional<int>(std::string_view sdp)> findOpusPT;
    std::function<std::string(std::string_view name)> normalizeQuality;
    // True when two requests start the encoder with the same arguments (two quality names may
    // share a preset), so a setting that changes neither keeps the running stream. Empty:
    // requests are compared field by field.
    std::function<bool(const VideoRunRequest&, const VideoRunRequest&)> sameVideoRun;
    std::function<JpegSettings(std::string_view quality)> jpegSettings;
    std::function<SystemFacts()> systemInfo;
    // Control-channel services.
    // One control message of the session whose pointer maps onto `bounds`.
    std::function<void(std::string_view text, const displayBounds& bounds)> handleInput;
    std::function<std::function<void()>(MessageChannelPtr, const LogSink&)> startClipboardSync;
    std::function<void(MessageChannelPtr, const LogSink&)> handleFileChannel;
};

}  // namespace velkor
