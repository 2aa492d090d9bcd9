// NACKs answered from the retransmission history the layer configures: our own pre-packetised
// RTP goes through the stack's retransmission element (as webrtcbin sets it up for a video
// sender, found by the layer's watch on the pipeline) into a fake sink; a NACK is the upstream
// request the RTP session sends for each sequence number a receiver reports lost. A NACK for a
// sent packet resends it as RTX twice (at once and again a moment later), an unknown one is
// ignored, and the history is bounded in packets and in time. A resend the sender asks for
// itself goes out once, a moment later.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "webrtc/gst_handles.h"
#include "webrtc/retransmission.h"

using namespace velkor;
using namespace velkor::webrtc;

namespace {

constexpr uint32_t kSsrc = 0x11223344, kRtxSsrc = 0x55667788;
constexpr int kPt = 102, kRtxPt = 103;

std::vector<uint8_t> rtp(uint16_t seq, uint32_t ts) {
    std::vector<uint8_t> p(200, uint8_t(seq));
    p[0] = 0x80, p[1] = kPt;
    p[2] = uint8_t(seq >> 8), p[3] = uint8_t(seq);
    p[4] = uint8_t(ts >> 24), p[5] = uint8_t(ts >> 16), p[6] = uint8_t(ts >> 8), p[7] = uint8_t(ts);
    p[8] = uint8_t(kSsrc >> 24), p[9] = uint8_t(kSsrc >> 16), p[10] = uint8_t(kSsrc >> 8), p[11] = uint8_t(kSsrc);
    return p;
}

struct Packet {
    int pt;
    uint32_t ssrc;
    uint16_t seq;
    std::vector<uint8_t> payload;
};

// appsrc -> rtprtxsend (the layer's history bounds, the stack's RTX mapping) -> appsink.
class RtxPipeline {
public:
    RtxPipeline() {
        gst_init(nullptr, nullptr);
        pipeline_.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
        src_ = gst_element_factory_make("appsrc", nullptr);
        rtx_ = gst_element_factory_make("rtprtxsend", nullptr);
        sink_ = gst_element_factory_make("appsink", nullptr);
        if (!src_ || !rtx_ || !sink_) return;
        gst::CapsPtr caps(gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "video", "encoding-name",
                                              G_TYPE_STRING, "H264", "clock-rate", G_TYPE_INT, 90000, "payload",
                                              G_TYPE_INT, kPt, "ssrc", G_TYPE_UINT, kSsrc, nullptr));
        g_object_set(src_, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, "caps", caps.get(), nullptr);
        gst::StructurePtr ptMap(gst_structure_new("application/x-rtp-pt-map", std::to_string(kPt).c_str(), G_TYPE_UINT,
                                                  guint(kRtxPt), nullptr));
        gst::StructurePtr ssrcMap(gst_structure_new("application/x-rtp-ssrc-map", std::to_string(kSsrc).c_str(),
                                                    G_TYPE_UINT, guint(kRtxSsrc), nullptr));
        g_object_set(rtx_, "payload-type-map", ptMap.get(), "ssrc-map", ssrcMap.get(), nullptr);
        g_object_set(sink_, "sync", FALSE, nullptr);
        senders_.watch(pipeline_.get());  // configures the element when it joins the pipeline
        gst_bin_add_many(GST_BIN(pipeline_.get()), src_, rtx_, sink_, nullptr);
        ok_ = gst_element_link_many(src_, rtx_, sink_, nullptr) &&
              gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    }
    ~RtxPipeline() {
        senders_.stop();
        if (pipeline_) gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    }
    RetransmissionSenders& senders() { return senders_; }
    bool ok() const { return ok_; }

    void send(const std::vector<uint8_t>& p) {
        GstBuffer* b = gst_buffer_new_memdup(p.data(), p.size());
        ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(src_), b), GST_FLOW_OK);
    }
    // Everything the sink receives within `waitMs`, until `count` packets have arrived.
    std::vector<Packet> receive(size_t count, int waitMs) {
        std::vector<Packet> out;
        const gint64 deadline = g_get_monotonic_time() + gint64(waitMs) * 1000;
        while (out.size() < count) {
            const gint64 left = deadline - g_get_monotonic_time();
            if (left <= 0) break;
            GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), GstClockTime(left) * 1000);
            if (!s) break;
            GstBuffer* b = gst_sample_get_buffer(s);
            GstMapInfo m;
            if (b && gst_buffer_map(b, &m, GST_MAP_READ)) {
                if (m.size >= 12)
                    out.push_back({m.data[1] & 0x7f, uint32_t(m.data[8]) << 24 | uint32_t(m.data[9]) << 16 |
                                                         uint32_t(m.data[10]) << 8 | m.data[11],
                                   uint16_t(m.data[2] << 8 | m.data[3]), std::vector<uint8_t>(m.data + 12, m.data + m.size)});
                gst_buffer_unmap(b, &m);
            }
            gst_sample_unref(s);
        }
        return out;
    }
    // What the RTP session does for each sequence number in a receiver's NACK.
    void nack(uint16_t seq, uint32_t ssrc = kSsrc) {
        GstEvent* ev = gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM,
                                            gst_structure_new("GstRTPRetransmissionRequest", "seqnum", G_TYPE_UINT,
                                                              guint(seq), "ssrc", G_TYPE_UINT, ssrc, nullptr));
        gst::PadPtr pad(gst_element_get_static_pad(sink_, "sink"));
        gst_pad_push_event(pad.get(), ev);
    }

private:
    RetransmissionSenders senders_;
    gst::ElementPtr pipeline_;
    GstElement *src_ = nullptr, *rtx_ = nullptr, *sink_ = nullptr;  // owned by the pipeline
    bool ok_ = false;
};

// An RTX packet of ours carrying the packet `seq` that rtp() made.
void expectRtxOf(const Packet& r, uint16_t seq) {
    EXPECT_EQ(r.pt, kRtxPt);
    EXPECT_EQ(r.ssrc, kRtxSsrc);
    // RTX payload: the original sequence number, then the original payload.
    ASSERT_GE(r.payload.size(), 2u);
    EXPECT_EQ(uint16_t(r.payload[0] << 8 | r.payload[1]), seq);
    const auto original = rtp(seq, 0);
    EXPECT_EQ(std::vector<uint8_t>(r.payload.begin() + 2, r.payload.end()),
              std::vector<uint8_t>(original.begin() + 12, original.end()));
}

}  // namespace

TEST(Retransmission, NacksAreAnsweredFromABoundedHistory) {
    struct Case {
        const char* name;
        int packets;          // sent, sequence numbers 1000 on
        uint32_t tsStep;      // RTP timestamp step between packets (90 kHz)
        uint16_t nacked;      // the sequence number the receiver reports lost
        uint32_t nackedSsrc;
        bool resent;
    };
    const Case cases[] = {
        {"a sent packet is resent", 50, 300, 1020, kSsrc, true},
        {"the newest packet", 50, 300, 1049, kSsrc, true},
        {"a packet never sent is ignored", 50, 300, 1100, kSsrc, false},
        {"another sender's packet is ignored", 50, 300, 1020, 0x0badf00d, false},
        // 2100 packets within a second: the oldest beyond 2048 are gone, the rest are kept.
        {"beyond the packet bound", int(kRetransmissionHistoryPackets) + 52, 10, 1010, kSsrc, false},
        {"within the packet bound", int(kRetransmissionHistoryPackets) + 52, 10, 1060, kSsrc, true},
        // 90 packets over 1.5 s (fewer than the packet bound): the first half second is gone.
        {"older than the time bound", 90, 1500, 1010, kSsrc, false},
        {"within the time bound", 90, 1500, 1080, kSsrc, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RtxPipeline p;
        ASSERT_TRUE(p.ok()) << "rtprtxsend pipeline";
        for (int i = 0; i < c.packets; ++i) p.send(rtp(uint16_t(1000 + i), 5000 + uint32_t(i) * c.tsStep));
        auto passed = p.receive(size_t(c.packets), 10000);
        ASSERT_EQ(passed.size(), size_t(c.packets)) << "every packet passes through once";
        EXPECT_EQ(passed.front().seq, 1000);
        EXPECT_EQ(passed.front().ssrc, kSsrc);

        p.nack(c.nacked, c.nackedSsrc);
        const gint64 nackedAt = g_get_monotonic_time();
        auto resent = p.receive(2, c.resent ? 5000 : 500);
        if (!c.resent) {
            EXPECT_TRUE(resent.empty()) << resent.size() << " packets resent";
            continue;
        }
        ASSERT_EQ(resent.size(), 2u) << "resent twice";
        EXPECT_TRUE(p.receive(1, 300).empty()) << "no third copy (a repeat is not repeated)";
        EXPECT_GE(g_get_monotonic_time() - nackedAt,
                  std::chrono::duration_cast<std::chrono::microseconds>(kRetransmissionRepeatDelay).count())
            << "the second copy follows a moment later";
        for (const Packet& r : resent) expectRtxOf(r, c.nacked);
        EXPECT_EQ(uint16_t(resent[1].seq - resent[0].seq), 1) << "two RTX packets of their own";
    }
}

TEST(Retransmission, TheSenderResendsAPacketOnItsOwnOnce) {
    RtxPipeline p;
    ASSERT_TRUE(p.ok()) << "rtprtxsend pipeline";
    for (int i = 0; i < 20; ++i) p.send(rtp(uint16_t(2000 + i), 9000 + uint32_t(i) * 300));
    ASSERT_EQ(p.receive(20, 10000).size(), 20u);

    const gint64 askedAt = g_get_monotonic_time();
    p.senders().resendLater(kSsrc, 2019, kRetransmissionRepeatDelay);
    auto resent = p.receive(1, 5000);
    ASSERT_EQ(resent.size(), 1u) << "resent";
    EXPECT_GE(g_get_monotonic_time() - askedAt,
              std::chrono::duration_cast<std::chrono::microseconds>(kRetransmissionRepeatDelay).count())
        << "after the delay";
    expectRtxOf(resent[0], 2019);
    EXPECT_TRUE(p.receive(1, 300).empty()) << "once: the sender's own resend is not repeated";

    // A packet never sent, or another sender's: nothing.
    p.senders().resendLater(kSsrc, 2100, kRetransmissionRepeatDelay);
    p.senders().resendLater(0x0badf00d, 2010, kRetransmissionRepeatDelay);
    EXPECT_TRUE(p.receive(1, 300).empty());
    // After stop() the senders hold no element any more.
    p.senders().stop();
    p.senders().resendLater(kSsrc, 2018, kRetransmissionRepeatDelay);
    EXPECT_TRUE(p.receive(1, 300).empty());
}
