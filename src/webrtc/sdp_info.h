#pragma once
// A small reader for the parts of an SDP text the layer needs: per m-line its kind, port,
// payload types, mid, ICE username fragment, rtpmap and extmap entries. Not a validator.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webrtc/types.h"

namespace velkor::webrtc {

struct SdpMedia {
    std::string kind;                   // "video", "audio", "application"
    int port = 0;                       // 0 = rejected m-line
    std::vector<int> payloadTypes;      // in m-line order (empty for "application")
    std::string mid;                    // a=mid
    std::string iceUfrag;               // a=ice-ufrag of the m-line, else of the session
    std::map<int, std::string> rtpmap;  // payload type -> "H264/90000", "opus/48000/2"
    std::map<int, std::string> extmap;  // header extension id -> URI (a=extmap:<id>[/<direction>] <uri>)
};

std::vector<SdpMedia> parseSdpMedia(std::string_view sdp);

// The payload type negotiated on an m-line for `mimeType` ("video/H264"): the first payload
// type of the m-line whose rtpmap names that encoding (case-insensitive); the first payload
// type of the m-line when none names it; nullopt for a rejected or missing m-line.
std::optional<int> negotiatedPayloadType(const SdpMedia& media, std::string_view mimeType);

// Every codec of every accepted RTP m-line, payload types in m-line order. MIME types use the
// usual spelling of known encodings ("audio/opus" also when the description says "OPUS").
std::vector<NegotiatedCodec> negotiatedCodecs(std::string_view sdp);

}  // namespace velkor::webrtc
