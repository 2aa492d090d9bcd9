/*
 * Decodes the fixed 12-byte RTP header big-endian, then steps over the CSRC list and any header
 * extension and strips padding, rejecting any packet whose declared lengths run past the buffer.
 */
#include "core/rtp_header.h"

namespace velkor {

std::optional<RtpHeader> parseRtpHeader(std::span<const uint8_t> p) {
    if (p.size() < 12 || (p[0] >> 6) != 2) return std::nullopt;
    const bool padding = (p[0] & 0x20) != 0;
    const bool extension = (p[0] & 0x10) != 0;
    const size_t csrcCount = p[0] & 0x0f;
    RtpHeader h;
    h.marker = (p[1] & 0x80) != 0;
    h.payloadType = p[1] & 0x7f;
    h.sequence = static_cast<uint16_t>(p[2] << 8 | p[3]);
    h.timestamp = uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7];
    h.ssrc = uint32_t(p[8]) << 24 | uint32_t(p[9]) << 16 | uint32_t(p[10]) << 8 | p[11];
    size_t off = 12 + 4 * csrcCount;
    if (off > p.size()) return std::nullopt;
    if (extension) {
        if (off + 4 > p.size()) return std::nullopt;
        // The extension's length counts 32-bit words after its 4-byte head: 2 words move the
        // offset by 12.
        const size_t words = size_t(p[off + 2]) << 8 | p[off + 3];
        off += 4 + 4 * words;
        if (off > p.size()) return std::nullopt;
    }
    size_t end = p.size();
    if (padding) {
        // The last byte gives the padding length including itself; zero, or more than the bytes
        // after the headers, is rejected.
        const size_t pad = p.back();
        if (pad == 0 || pad > end - off) return std::nullopt;
        end -= pad;
    }
    h.payloadOffset = off;
    h.payloadSize = end - off;
    return h;
}

}  // namespace velkor
