#pragma once
// Payload types negotiated in a session description.
#include <cstdint>
#include <string_view>

#include "core/error.h"

namespace velkor::media {

// The first "a=rtpmap:" line carrying "H264/90000" (case-sensitive) whose payload field is
// a decimal 0..127; else the error "H264 payload type not found in SDP".
Result<uint8_t> findH264PTFromSDP(std::string_view sdp);
// The same for "opus/48000"; else "Opus payload type not found in SDP".
Result<uint8_t> findOpusPTFromSDP(std::string_view sdp);

}  // namespace velkor::media
