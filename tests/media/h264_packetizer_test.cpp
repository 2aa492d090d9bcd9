/*
 * Tests the H.264 RTP packetiser and the access-unit sender by sending NAL units through them into
 * a recording sink, whose depacketiser rebuilds the packets and access units. The round-trip cases
 * check aggregation, fragmentation, dropped NAL types, sequence wrap and header fields. The other
 * tests check the STAP-A NRI, that a sink error stops sending at once, and how the sender groups
 * units at delimiters and advances timestamps.
 */
#include "media/h264_packetizer.h"

#include <gtest/gtest.h>

#include "core/rtp_sink.h"
#include "media/access_unit.h"
#include "rtp_depacketizer.h"

using namespace velkor;
using namespace velkor::media;
using velkor::media::testing::depacketizer;
using bytes = std::vector<uint8_t>;

namespace {

// Builds a NAL unit from a header byte followed by bytes `seed + i*7` truncated to 8 bits; for
// example, unit(0x41, 3) is {0x41, 8, 15}. The size must be at least 1 because b[0] is written.
// Different seeds make bodies differ, so the equality checks can tell units apart.
bytes unit(uint8_t header, size_t size, uint8_t seed = 1) {
    bytes b(size);
    b[0] = header;
    for (size_t i = 1; i < size; ++i) b[i] = uint8_t(seed + i * 7);
    return b;
}

// The spans only borrow from v, so v must outlive the returned vector.
std::vector<std::span<const uint8_t>> views(const std::vector<bytes>& v) {
    return {v.begin(), v.end()};
}

class recordingSink : public RtpSink {
public:
    depacketizer d;
    // The check compares against the count before it is incremented, so -1 never fails. A failing
    // call is counted but its packet never reaches d.
    int failAt = -1;  // the call number (0-based) that fails
    int calls = 0;
    Status writeRtp(std::span<const uint8_t> p) override {
        if (calls++ == failAt) return Error("track closed");
        d.push(p);
        return {};
    }
};

const bytes kSps = unit(0x67, 12), kPps = unit(0x68, 5), kSei = unit(0x06, 700);

}  // namespace

TEST(H264Packetizer, AccessUnitsSurviveTheRoundTrip) {
    struct tc {
        const char* name;
        std::vector<bytes> in;
        std::vector<bytes> want;  // what a receiver reconstructs
        size_t packets;
    };
    const tc cases[] = {
        {"key frame: parameter sets aggregated ahead of the SEI, slice fragmented",
         {unit(0x09, 2), kSps, kPps, kSei, unit(0x65, 5000)},
         {kSps, kPps, kSei, unit(0x65, 5000)},
         1 + 1 + 5},
        {"filler and delimiters dropped", {unit(0x41, 300), unit(0x0c, 50), unit(0x09, 2), unit(0x41, 20, 9)},
         {unit(0x41, 300), unit(0x41, 20, 9)}, 2},
        {"exactly the payload limit is one packet", {unit(0x41, 1188)}, {unit(0x41, 1188)}, 1},
        {"one byte more is two fragments", {unit(0x41, 1189)}, {unit(0x41, 1189)}, 2},
        {"oversized parameter sets sent on their own", {unit(0x67, 700), unit(0x68, 600), unit(0x65, 100)},
         {unit(0x67, 700), unit(0x68, 600), unit(0x65, 100)}, 3},
        {"parameter sets alone wait for the next unit", {kSps, kPps}, {}, 0},
    };
    for (const auto& c : cases) {
        // Payload type 96, the SSRC, sequence start 65534 and timestamp 0xfffffff0 are chosen so
        // the checks below see the sequence wrap and the exact header fields.
        h264Packetizer pk(96, 0x11223344, 65534, 0xfffffff0);
        recordingSink sink;
        ASSERT_TRUE(pk.packetize(views(c.in), [&](auto p) { return sink.writeRtp(p); }).ok());
        EXPECT_TRUE(sink.d.errors.empty()) << c.name << ": " << (sink.d.errors.empty() ? "" : sink.d.errors[0]);
        ASSERT_EQ(sink.d.packets.size(), c.packets) << c.name;
        // With no packets there is nothing to rebuild; the parameter sets stay held in the
        // packetiser.
        if (c.packets == 0) continue;
        ASSERT_EQ(sink.d.units.size(), 1u) << c.name;
        EXPECT_EQ(sink.d.units[0].nalus, c.want) << c.name;
        EXPECT_EQ(sink.d.packets[0].sequence, 65535) << c.name;  // start + 1
        if (c.packets > 1) {
            EXPECT_EQ(sink.d.packets[1].sequence, 0) << c.name;  // wraps
        }
        for (const auto& p : sink.d.packets) {
            EXPECT_EQ(p.payloadType, 96);
            EXPECT_EQ(p.ssrc, 0x11223344u);
            EXPECT_EQ(p.timestamp, 0xfffffff0u);
        }
    }
}

// 0x27 has NRI 1 and 0x68 has NRI 3, so the STAP-A header is 0x60 | 24 = 0x78. The two packets are
// that aggregate and the 0x25 slice.
TEST(H264Packetizer, StapANriIsTheLargerOne) {
    h264Packetizer pk(100, 1, 0, 0);
    recordingSink sink;
    std::vector<bytes> in{unit(0x27, 10), unit(0x68, 4), unit(0x25, 10)};  // SPS NRI 1, PPS NRI 3
    ASSERT_TRUE(pk.packetize(views(in), [&](auto p) { return sink.writeRtp(p); }).ok());
    ASSERT_EQ(sink.d.packets.size(), 2u);
    EXPECT_EQ(sink.d.packets[0].payload[0], 0x78);
}

// A 5000-byte slice needs several fragments. Failing the second write must return the sink's
// error, and calls == 2 shows no third write was tried.
TEST(H264Packetizer, WriteErrorStopsAtOnce) {
    h264Packetizer pk(96, 1, 0, 0);
    recordingSink sink;
    sink.failAt = 1;
    std::vector<bytes> in{unit(0x65, 5000)};
    auto st = pk.packetize(views(in), [&](auto p) { return sink.writeRtp(p); });
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text(), "track closed");
    EXPECT_EQ(sink.calls, 2);
}

TEST(AccessUnitSender, GroupsAtDelimitersAndAdvancesTime) {
    h264Packetizer pk(96, 7, 100, 1000);
    recordingSink sink;
    std::atomic<int64_t> last{0};
    // Each access unit advances the timestamp by 6000, starting at 1000: 1000, then 7000; the
    // empty unit between two delimiters takes 13000, so the next one gets 19000. The empty NAL is
    // ignored, and the final 0x41 unit stays pending until flush.
    accessUnitSender s(pk, sink, 6000, last);
    // Units before the first delimiter form the first access unit.
    for (const auto& u : {kSps, kPps, unit(0x65, 3000), bytes{}, unit(0x09, 2), unit(0x41, 40), unit(0x41, 41),
                          unit(0x09, 2), unit(0x09, 2), unit(0x41, 42)})
        ASSERT_TRUE(s.onNalu(u).ok());
    EXPECT_GT(last.load(), 0);
    EXPECT_EQ(s.pendingUnits(), 1u);
    ASSERT_TRUE(s.flush().ok());
    ASSERT_TRUE(sink.d.errors.empty()) << sink.d.errors[0];
    ASSERT_EQ(sink.d.units.size(), 3u);  // the empty unit between two delimiters sends nothing
    EXPECT_EQ(sink.d.units[0].nalus, (std::vector<bytes>{kSps, kPps, unit(0x65, 3000)}));
    EXPECT_EQ(sink.d.units[0].timestamp, 1000u);
    EXPECT_EQ(sink.d.units[1].nalus, (std::vector<bytes>{unit(0x41, 40), unit(0x41, 41)}));
    EXPECT_EQ(sink.d.units[1].timestamp, 7000u);
    EXPECT_EQ(sink.d.units[2].timestamp, 19000u);  // the empty access unit still took a step
    EXPECT_EQ(s.accessUnitsSent(), 4u);
}

// The delimiter sends the pending unit. The sink's failure is returned, and the pending units are
// cleared anyway.
TEST(AccessUnitSender, SinkErrorIsReturned) {
    h264Packetizer pk(96, 7, 100, 1000);
    recordingSink sink;
    sink.failAt = 0;
    std::atomic<int64_t> last{0};
    accessUnitSender s(pk, sink, 3000, last);
    ASSERT_TRUE(s.onNalu(unit(0x41, 10)).ok());
    auto st = s.onNalu(unit(0x09, 2));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text(), "track closed");
    EXPECT_EQ(s.pendingUnits(), 0u);
}
