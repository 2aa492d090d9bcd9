#pragma once
// Stamping our negotiated payload type and SSRC onto an RTP packet made elsewhere.
// The WebRTC stack forwards packets unchanged, so a packet carrying the producer's own
// payload type (FFmpeg writes 96) would not be decoded by the peer.
#include <cstdint>
#include <span>

#include "core/error.h"

namespace velkor::webrtc {

// Rewrites the payload type (keeping the marker bit) and the SSRC in place.
// Fails for a packet shorter than the 12-byte header or not of RTP version 2.
Status rewriteRtpHeader(std::span<uint8_t> packet, uint8_t payloadType, uint32_t ssrc);

}  // namespace velkor::webrtc
