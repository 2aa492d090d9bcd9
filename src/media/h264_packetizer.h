#pragma once
// RTP packetisation of H.264 access units (RFC 6184, non-interleaved mode).
//
//  * Packets are at most 1200 bytes (12-byte header, so at most 1188 bytes of payload).
//  * A NAL unit that fits is sent as a single-NAL-unit packet; a larger one as FU-A fragments.
//  * Sequence (7) and picture (8) parameter sets are held back and sent together as one
//    STAP-A packet ahead of the next other unit (the slice they belong to); when the pair does
//    not fit in one packet they are sent as separate units instead.
//  * Access-unit delimiters (9) and filler data (12) are dropped.
//  * Every packet of an access unit carries the same timestamp; the last one has the marker.
//  * Sequence numbers increase by one per packet (mod 2^16); the first packet carries the
//    start value plus one. The timestamp advances by the frame step per access unit.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/error.h"

namespace velkor::media {

constexpr size_t kRtpMaxPacket = 1200;
constexpr size_t kRtpHeaderSize = 12;

// Receives one whole RTP packet; an error stops the packetiser.
using rtpEmit = std::function<Status(std::span<const uint8_t> packet)>;

class h264Packetizer {
public:
    h264Packetizer(uint8_t payloadType, uint32_t ssrc, uint16_t sequenceStart, uint32_t timestampStart,
                   size_t maxPacket = kRtpMaxPacket);
    // SSRC and timestamp random 32-bit, sequence start random in 0..65534.
    static h264Packetizer withRandomStart(uint8_t payloadType);

    // Packetises one access unit (NAL units without start codes) with the current timestamp
    // and writes the packets in order, stopping at the first error. Does not advance the
    // timestamp.
    Status packetize(const std::vector<std::span<const uint8_t>>& nalus, const rtpEmit& emit);
    void advanceTimestamp(uint32_t step) { timestamp_ += step; }

    uint32_t ssrc() const { return ssrc_; }
    uint32_t timestamp() const { return timestamp_; }
    uint16_t lastSequence() const { return seq_; }

private:
    // Payloads of one access unit, collected first so the marker goes on the last one.
    void addUnit(std::span<const uint8_t> nalu);
    void addSingleOrFragments(std::span<const uint8_t> nalu);

    uint8_t pt_;
    uint32_t ssrc_;
    uint16_t seq_;
    uint32_t timestamp_;
    size_t maxPayload_;
    std::vector<uint8_t> sps_, pps_;
    // One packet's payload: up to two header bytes, then a span of unit data.
    struct payload {
        uint8_t head[2];
        uint8_t headLen;
        const uint8_t* data;
        size_t len;
    };
    std::vector<payload> payloads_;
    std::vector<std::vector<uint8_t>> keep_;  // owned data referred to by payloads_ (STAP-A, held sets)
    std::vector<uint8_t> packet_;
};

}  // namespace velkor::media
