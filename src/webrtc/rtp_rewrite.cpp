/*
 * Rewrites RTP headers for forwarding. It can replace a packet's payload type and SSRC in place,
 * or copy a packet into a buffer with a playout-delay header extension added. RtpContinuity holds
 * offsets across calls so that the output keeps one unbroken sequence-number and timestamp line
 * when the source changes SSRC or jumps far.
 */
#include "webrtc/rtp_rewrite.h"

#include <algorithm>
#include <string>

namespace velkor::webrtc {

// The marker bit (top bit of byte 1) is kept and only the low 7 bits take the payload type. The
// SSRC is written big-endian into bytes 8 to 11.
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

namespace {

constexpr size_t kPlayoutDelayExtension = 8;  // 0xBEDE, length 1, then one 4-byte word

// A packet that already has an extension (X bit 0x10) is refused, and so is one shorter than the
// fixed header plus its CSRC list (count in the low 4 bits).
bool canExtend(std::span<const uint8_t> p) {
    if (p.size() < 12 || (p[0] >> 6) != 2 || (p[0] & 0x10)) return false;
    return p.size() >= 12 + 4 * size_t(p[0] & 0x0f);
}

}  // namespace

// `out` must be at least this size; a packet that cannot be extended keeps its size.
size_t withPlayoutDelaySize(std::span<const uint8_t> packet) {
    return packet.size() + (canExtend(packet) ? kPlayoutDelayExtension : 0);
}

void writeWithPlayoutDelay(std::span<const uint8_t> packet, std::span<uint8_t> out, uint8_t id, PlayoutDelay delay) {
    if (!canExtend(packet)) {
        std::copy(packet.begin(), packet.end(), out.begin());
        return;
    }
    const size_t header = 12 + 4 * size_t(packet[0] & 0x0f);
    // Delays are in 10 ms units, capped at 12 bits: minMs 100 and maxMs 50000 give lo 10 and hi
    // 4095.
    const auto units = [](uint16_t ms) { return std::min<unsigned>(ms / 10, 0xfff); };
    const unsigned lo = units(delay.minMs), hi = units(delay.maxMs);
    auto o = std::copy(packet.begin(), packet.begin() + ptrdiff_t(header), out.begin());
    // The element byte has the id in its high nibble and length 2 (three data bytes). lo 10 and hi
    // 4095 pack as 0x00, 0xAF, 0xFF.
    const uint8_t ext[kPlayoutDelayExtension] = {0xbe, 0xde, 0x00, 0x01, uint8_t((id & 0x0f) << 4 | 2), uint8_t(lo >> 4),
                                                uint8_t((lo & 0x0f) << 4 | hi >> 8), uint8_t(hi)};
    o = std::copy(std::begin(ext), std::end(ext), o);
    std::copy(packet.begin() + ptrdiff_t(header), packet.end(), o);
    out[0] = uint8_t(out[0] | 0x10);
}

namespace {

uint32_t read32(std::span<const uint8_t> p, size_t at) {
    return uint32_t(p[at]) << 24 | uint32_t(p[at + 1]) << 16 | uint32_t(p[at + 2]) << 8 | uint32_t(p[at + 3]);
}

void write32(std::span<uint8_t> p, size_t at, uint32_t v) {
    p[at] = static_cast<uint8_t>(v >> 24);
    p[at + 1] = static_cast<uint8_t>(v >> 16);
    p[at + 2] = static_cast<uint8_t>(v >> 8);
    p[at + 3] = static_cast<uint8_t>(v);
}

}  // namespace

void RtpContinuity::apply(std::span<uint8_t> packet, int64_t nowMs) {
    if (packet.size() < 12) return;
    const auto seq = static_cast<uint16_t>(packet[2] << 8 | packet[3]);
    const uint32_t ts = read32(packet, 4);
    const uint32_t ssrc = read32(packet, 8);
    const bool first = !started_;
    if (first) {
        started_ = true;
    } else {
        // Reading the difference as signed 16-bit survives wraparound: seq 2 after 65534 gives 4.
        const auto delta = static_cast<int16_t>(static_cast<uint16_t>(seq - lastSrcSeq_));
        if (ssrc != srcSsrc_ || delta >= 3000 || delta <= -3000) {
            // For example, a last output seq of 500 and a new source seq of 9000 give the next
            // output 501. A 40 ms gap at 90000 Hz advances the timestamp by 3600, and the advance
            // is at least 1.
            const int64_t gapMs = nowMs > lastOutMs_ ? nowMs - lastOutMs_ : 0;
            const auto advance = static_cast<uint32_t>(std::max<int64_t>(1, gapMs * int64_t(clockRate_) / 1000));
            seqOffset_ = static_cast<uint16_t>(lastOutSeq_ + 1 - seq);
            tsOffset_ = lastOutTs_ + advance - ts;
        }
    }
    srcSsrc_ = ssrc;
    lastSrcSeq_ = seq;
    const auto outSeq = static_cast<uint16_t>(seq + seqOffset_);
    const uint32_t outTs = ts + tsOffset_;
    packet[2] = static_cast<uint8_t>(outSeq >> 8);
    packet[3] = static_cast<uint8_t>(outSeq);
    write32(packet, 4, outTs);
    // Only forward progress moves the marks (a reordered packet keeps its mapped number).
    if (static_cast<int16_t>(static_cast<uint16_t>(outSeq - lastOutSeq_)) > 0 || first) {
        lastOutSeq_ = outSeq;
        lastOutTs_ = outTs;
    }
    lastOutMs_ = nowMs;
}

}  // namespace velkor::webrtc
