#pragma once
// Stamping our negotiated payload type and SSRC onto an RTP packet made elsewhere.
// The WebRTC stack forwards packets unchanged, so a packet carrying the producer's own
// payload type (FFmpeg writes 96) would not be decoded by the peer.
#include <cstdint>
#include <span>

#include "core/error.h"
#include "webrtc/types.h"

namespace velkor::webrtc {

// Rewrites the payload type (keeping the marker bit) and the SSRC in place.
// Fails for a packet shorter than the 12-byte header or not of RTP version 2.
Status rewriteRtpHeader(std::span<uint8_t> packet, uint8_t payloadType, uint32_t ssrc);

// The packet with a one-byte header extension (RFC 8285) that holds a playout delay: element
// `id` (1..14), min and max in 10 ms units, 12 bits each. A packet that already has a header
// extension, or is not RTP version 2, is copied unchanged. `out` holds
// withPlayoutDelaySize(packet) bytes.
size_t withPlayoutDelaySize(std::span<const uint8_t> packet);
void writeWithPlayoutDelay(std::span<const uint8_t> packet, std::span<uint8_t> out, uint8_t id, PlayoutDelay delay);

// Keeps the sequence numbers and timestamps of one outgoing SSRC continuous when its producer
// starts over: every producer run (a new FFmpeg) begins with random numbers under a source SSRC
// of its own, and since the track sends them all under one SSRC, the SRTP sender would reject a
// run whose numbers fall behind what it already sent as a replay and fail the connection.
// A new source SSRC, or a sequence jump of 3000 or more, starts a new run: its first packet
// follows the last one sent, its timestamp advanced by the wall-clock time in between.
class RtpContinuity {
public:
    explicit RtpContinuity(uint32_t clockRate) : clockRate_(clockRate) {}
    // Rewrites the sequence number and the timestamp of a valid RTP packet (12 bytes or more)
    // in place; `nowMs` is a monotonic clock in milliseconds.
    void apply(std::span<uint8_t> packet, int64_t nowMs);

private:
    uint32_t clockRate_;
    bool started_ = false;
    uint32_t srcSsrc_ = 0;
    uint16_t lastSrcSeq_ = 0;
    uint16_t seqOffset_ = 0;
    uint32_t tsOffset_ = 0;
    uint16_t lastOutSeq_ = 0;
    uint32_t lastOutTs_ = 0;
    int64_t lastOutMs_ = 0;
};

}  // namespace velkor::webrtc
