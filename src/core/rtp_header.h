#pragma once
// Minimal RTP (RFC 3550) header parsing: enough to tell an RTP packet from other datagrams
// and to read the fields the audio path, the screen video's pacer and their tests look at.
#include <cstdint>
#include <optional>
#include <span>

namespace velkor {

struct RtpHeader {
    uint8_t payloadType = 0;
    bool marker = false;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    size_t payloadOffset = 0;  // first payload byte
    size_t payloadSize = 0;    // without padding
};

// nullopt unless the datagram is a well-formed version-2 RTP packet: the CSRC list, the
// header extension and the padding all fit inside it.
std::optional<RtpHeader> parseRtpHeader(std::span<const uint8_t> packet);

}  // namespace velkor
