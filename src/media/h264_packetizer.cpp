/*
 * Builds RTP packets for one access unit at a time. addUnit drops some units and holds parameter
 * sets. addSingleOrFragments turns each unit into payload records that point into the caller's
 * spans or into keep_. packetize then writes a 12-byte header before each payload and hands the
 * packet to the callback. The records borrow from the input spans, so every packet is emitted
 * within the same call. sps_ and pps_ persist across calls until a non-parameter unit consumes
 * them.
 */
#include "media/h264_packetizer.h"

#include <algorithm>
#include <random>

#include "core/crypto.h"

namespace velkor::media {
namespace {

constexpr uint8_t kTypeSPS = 7, kTypePPS = 8, kTypeAUD = 9, kTypeFiller = 12;
constexpr uint8_t kTypeSTAPA = 24, kTypeFUA = 28;

// Falls back to std::random_device when randomBytes fails or returns the wrong length; the four
// bytes are read big-endian.
uint32_t random32() {
    auto b = randomBytes(4);
    if (!b || b->size() != 4) return std::random_device{}();
    const auto* u = reinterpret_cast<const uint8_t*>(b->data());
    return uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | uint32_t(u[3]);
}

}  // namespace

h264Packetizer::h264Packetizer(uint8_t payloadType, uint32_t ssrc, uint16_t sequenceStart, uint32_t timestampStart,
                               size_t maxPacket)
    : pt_(payloadType & 0x7f),
      ssrc_(ssrc),
      seq_(sequenceStart),
      timestamp_(timestampStart),
      maxPayload_(maxPacket - kRtpHeaderSize) {
    packet_.reserve(maxPacket);
}

h264Packetizer h264Packetizer::withRandomStart(uint8_t payloadType) {
    uint32_t ssrc = random32();
    uint16_t seq = uint16_t(random32() % 65535);  // 0..65534
    uint32_t ts = random32();
    return h264Packetizer(payloadType, ssrc, seq, ts);
}

void h264Packetizer::addSingleOrFragments(std::span<const uint8_t> nalu) {
    if (nalu.size() <= maxPayload_) {
        // Single-NAL-unit packet: no extra header, because the unit's own first byte serves as the
        // payload header.
        payloads_.push_back({{0, 0}, 0, nalu.data(), nalu.size()});
        return;
    }
    // FU-A: indicator keeps F and NRI, type 28; header holds S/E and the original type.
    const uint8_t indicator = uint8_t((nalu[0] & 0xe0) | kTypeFUA);
    const uint8_t type = nalu[0] & 0x1f;
    // Each fragment carries two header bytes. A 3000-byte unit at 1188 payload has 2999 bytes
    // after its first byte, sent as fragments of 1186, 1186 and 627.
    const size_t maxFragment = maxPayload_ - 2;
    // The unit's first byte is not sent as data; its F/NRI bits go into the indicator and its type
    // into the header.
    size_t pos = 1;
    while (pos < nalu.size()) {
        size_t n = std::min(maxFragment, nalu.size() - pos);
        uint8_t header = type;
        if (pos == 1) header |= 0x80;
        if (pos + n == nalu.size()) header |= 0x40;
        payloads_.push_back({{indicator, header}, 2, nalu.data() + pos, n});
        pos += n;
    }
}

void h264Packetizer::addUnit(std::span<const uint8_t> nalu) {
    if (nalu.empty()) return;
    const uint8_t type = nalu[0] & 0x1f;
    switch (type) {
        case kTypeAUD:
        case kTypeFiller:
            return;
        case kTypeSPS:
            // Only the latest of each is kept; a later SPS replaces an earlier one not yet sent.
            sps_.assign(nalu.begin(), nalu.end());
            return;
        case kTypePPS:
            pps_.assign(nalu.begin(), nalu.end());
            return;
        default:
            break;
    }
    // The sets go out only before a non-parameter unit, and only when both are held; a lone SPS
    // waits for a PPS.
    if (!sps_.empty() && !pps_.empty()) {
        // One STAP-A header byte plus a 2-byte size before each of the two units.
        const size_t stapSize = 1 + 2 + sps_.size() + 2 + pps_.size();
        if (stapSize <= maxPayload_) {
            std::vector<uint8_t> p;
            p.reserve(stapSize);
            // F is set when either unit has it; NRI is the larger of the two.
            uint8_t f = (sps_[0] | pps_[0]) & 0x80;
            uint8_t nri = std::max(sps_[0] & 0x60, pps_[0] & 0x60);
            p.push_back(uint8_t(f | nri | kTypeSTAPA));
            for (const auto* u : {&sps_, &pps_}) {
                p.push_back(uint8_t(u->size() >> 8));
                p.push_back(uint8_t(u->size()));
                p.insert(p.end(), u->begin(), u->end());
            }
            keep_.push_back(std::move(p));
            payloads_.push_back({{0, 0}, 0, keep_.back().data(), keep_.back().size()});
        } else {
            // Too large to aggregate: send them on their own rather than lose them.
            keep_.push_back(sps_);
            addSingleOrFragments(keep_.back());
            keep_.push_back(pps_);
            addSingleOrFragments(keep_.back());
        }
        sps_.clear();
        pps_.clear();
    }
    addSingleOrFragments(nalu);
}

Status h264Packetizer::packetize(const std::vector<std::span<const uint8_t>>& nalus, const rtpEmit& emit) {
    payloads_.clear();
    // keep_ is cleared only here, at the next access unit, so the data it owns stays valid through
    // every emit of this one.
    keep_.clear();
    for (const auto& n : nalus) addUnit(n);
    for (size_t i = 0; i < payloads_.size(); ++i) {
        const bool marker = i + 1 == payloads_.size();
        // Incremented before use, so the first packet carries sequenceStart + 1; the uint16_t
        // wraps from 65535 to 0.
        ++seq_;
        packet_.clear();
        packet_.push_back(0x80);  // version 2, no padding, no extension, no CSRC
        packet_.push_back(uint8_t((marker ? 0x80 : 0) | pt_));
        packet_.push_back(uint8_t(seq_ >> 8));
        packet_.push_back(uint8_t(seq_));
        for (int s = 24; s >= 0; s -= 8) packet_.push_back(uint8_t(timestamp_ >> s));
        for (int s = 24; s >= 0; s -= 8) packet_.push_back(uint8_t(ssrc_ >> s));
        const auto& pl = payloads_[i];
        packet_.insert(packet_.end(), pl.head, pl.head + pl.headLen);
        packet_.insert(packet_.end(), pl.data, pl.data + pl.len);
        // The first emit error returns at once, and the remaining payloads of this unit are not
        // sent.
        if (auto st = emit(packet_); !st) return st;
    }
    return {};
}

}  // namespace velkor::media
