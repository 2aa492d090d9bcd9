#pragma once
// The standard JSON forms of descriptions and candidates as they travel in signal payloads:
// {"type","sdp"} and {"candidate","sdpMid","sdpMLineIndex","usernameFragment"}.
// Encoding is compact with keys in alphabetical order; unknown fields are written as null.
#include <string>
#include <string_view>

#include "core/error.h"
#include "webrtc/types.h"

namespace velkor::webrtc {

std::string toJson(const SessionDescription& desc);
std::string toJson(const IceCandidate& candidate);

// Fails when the text is not a JSON object, or a present field has the wrong kind
// ("sdp" must be a string; "candidate" a string; "sdpMid"/"usernameFragment" strings or null;
// "sdpMLineIndex" a non-negative integer or null).
Result<SessionDescription> descriptionFromJson(std::string_view text);
Result<IceCandidate> candidateFromJson(std::string_view text);

}  // namespace velkor::webrtc
