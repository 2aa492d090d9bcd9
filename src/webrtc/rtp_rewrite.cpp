#include "webrtc/rtp_rewrite.h"

#include <string>

namespace velkor::webrtc {

Status rewriteRtpHeader(std::span<uint8_t> packet, uint8_t payloadType, uint32_t ssrc) {
    if (packet.size() < 12) return Error("rtp packet: " + std::to_string(packet.size()) + " bytes, shorter than a header");
    if ((packet[0] >> 6) != 2) return Error("rtp packet: not RTP version 2");
    packet[1] = static_cast<uint8_t>((packet[1] & 0x80) | (payloadType & 0x7f));
    packet[8] = static_cast<uint8_t>(ssrc >> 24);
    packet[9] = static_cast<uint8_t>(ssrc >> 16);
    packet[10] = static_cast<uint8_t>(ssrc >> 8);
    packet[11] = static_cast<uint8_t>(ssrc);
    return {};
}

}  // namespace velkor::webrtc
