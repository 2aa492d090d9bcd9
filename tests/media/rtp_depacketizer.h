/*
 * Checks H.264 RTP packets from the code under test against RFC 6184. parseRtp reads the fixed
 * 12-byte header. depacketizer::push must be called in packet order, because it carries the
 * previous sequence number, SSRC and any partly built access unit between calls. A violation is
 * added to errors and processing continues where it can, so one bad packet does not hide later
 * ones.
 */
#pragma once
// An independent RFC 6184 depacketiser for tests: checks every packet's header and turns the
// packets back into access units of NAL units.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velkor::media::testing {

struct rtpPacket {
    bool marker = false;
    uint8_t payloadType = 0;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    std::vector<uint8_t> payload;
};

inline std::optional<rtpPacket> parseRtp(std::span<const uint8_t> b) {
    // Any bit set in the low six bits (padding, extension, CSRC count) rejects the packet, so the
    // payload always starts at byte 12.
    if (b.size() < 12 || (b[0] >> 6) != 2 || (b[0] & 0x3f) != 0) return std::nullopt;  // v2, no P/X/CC
    rtpPacket p;
    p.marker = b[1] & 0x80;
    p.payloadType = b[1] & 0x7f;
    p.sequence = uint16_t(b[2] << 8 | b[3]);
    p.timestamp = uint32_t(b[4]) << 24 | uint32_t(b[5]) << 16 | uint32_t(b[6]) << 8 | b[7];
    p.ssrc = uint32_t(b[8]) << 24 | uint32_t(b[9]) << 16 | uint32_t(b[10]) << 8 | b[11];
    p.payload.assign(b.begin() + 12, b.end());
    return p;
}

using nalUnit = std::vector<uint8_t>;
struct accessUnit {
    uint32_t timestamp = 0;
    std::vector<nalUnit> nalus;
};

// Feeds packets in order; collects access units closed by the marker bit. Any protocol
// violation is recorded in `errors`.
class depacketizer {
public:
    void push(std::span<const uint8_t> raw) {
        auto p = parseRtp(raw);
        if (!p) return fail("bad RTP header");
        if (raw.size() > 1200) fail("packet larger than 1200 bytes");
        // The sequence number wraps through uint16_t, so 65535 followed by 0 is not a gap.
        if (havePrev_ && p->sequence != uint16_t(prevSeq_ + 1)) fail("sequence gap");
        if (havePrev_ && p->ssrc != ssrc_) fail("SSRC changed");
        // The timestamp is compared only while an access unit is being built; the first packet of
        // a new unit may change it.
        if (!cur_.nalus.empty() || inFu_) {
            if (p->timestamp != cur_.timestamp) fail("timestamp changed inside an access unit");
        }
        havePrev_ = true;
        prevSeq_ = p->sequence;
        ssrc_ = p->ssrc;
        cur_.timestamp = p->timestamp;
        const auto& pl = p->payload;
        // An empty payload returns early, so that packet is never added to packets.
        if (pl.empty()) return fail("empty payload");
        uint8_t type = pl[0] & 0x1f;
        // Types 1 to 23 are single NAL unit packets: the whole payload is one NAL.
        if (type >= 1 && type <= 23) {
            if (inFu_) fail("single unit inside FU-A");
            cur_.nalus.emplace_back(pl.begin(), pl.end());
        } else if (type == 24) {
            // STAP-A: after the one-byte header, each NAL is preceded by a 2-byte big-endian
            // length, and a zero or overrunning length aborts the packet.
            size_t i = 1;
            while (i + 2 <= pl.size()) {
                size_t n = size_t(pl[i]) << 8 | pl[i + 1];
                i += 2;
                if (n == 0 || i + n > pl.size()) return fail("bad STAP-A length");
                cur_.nalus.emplace_back(pl.begin() + ptrdiff_t(i), pl.begin() + ptrdiff_t(i + n));
                i += n;
            }
            if (i != pl.size()) fail("STAP-A trailing bytes");
        } else if (type == 28) {
            if (pl.size() < 3) return fail("short FU-A");
            bool s = pl[1] & 0x80, e = pl[1] & 0x40;
            // The two flags must agree: a start while a fragment is open, or a continuation with
            // none open, is rejected.
            if (s == inFu_) return fail(s ? "FU-A start inside FU-A" : "FU-A continuation without start");
            if (s) {
                // The NAL header is rebuilt from the F and NRI bits of byte 0 and the type in byte
                // 1; for example, 0x7c with 0x85 gives 0x65.
                fu_.assign(1, uint8_t((pl[0] & 0xe0) | (pl[1] & 0x1f)));
                inFu_ = true;
            }
            fu_.insert(fu_.end(), pl.begin() + 2, pl.end());
            if (e) {
                cur_.nalus.push_back(fu_);
                inFu_ = false;
            }
        } else {
            fail("unexpected payload type " + std::to_string(type));
        }
        // The marker bit closes the access unit and starts an empty one for the next packet.
        if (p->marker) {
            if (inFu_) fail("marker inside FU-A");
            units.push_back(std::move(cur_));
            cur_ = {};
        }
        packets.push_back(std::move(*p));
    }

    std::vector<accessUnit> units;
    std::vector<rtpPacket> packets;
    std::vector<std::string> errors;

private:
    void fail(const std::string& e) { errors.push_back(e); }
    bool havePrev_ = false, inFu_ = false;
    uint16_t prevSeq_ = 0;
    uint32_t ssrc_ = 0;
    accessUnit cur_;
    nalUnit fu_;
};

}  // namespace velkor::media::testing
