/*
 * Feeds application RTP packets into webrtcbin through an appsrc. After the answer, bind() reads
 * the transceiver's m-line, payload type and playout-delay extension id. On the first bind it
 * creates a bounded, leaky appsrc, links it to the transceiver's sink pad and counts key-frame
 * requests on its pad; later binds only update the caps. writeRtp() copies each packet into a
 * buffer, adds the extension if negotiated, applies continuity_, and rewrites payload type and
 * SSRC. It then pushes the buffer, counts it as sent or dropped, and schedules frame ends for
 * resending. mu_ guards appsrc_, closed_ and the extension id.
 */
#include "webrtc/gst_local_track.h"

#include <gst/app/gstappsrc.h>

#include <chrono>
#include <cstring>

#include "webrtc/codec_caps.h"
#include "webrtc/rtp_rewrite.h"
#include "webrtc/sdp_extensions.h"

namespace velkor::webrtc {
namespace {

// webrtcbin creates the sink pad of a negotiated send-only transceiver itself; find it.
gst::PadPtr findSinkPad(GstElement* webrtc, GstWebRTCRTPTransceiver* want) {
    // The `!found` guard keeps only the first matching pad, also when a resync visits pads again.
    gst::PadPtr found;
    GstIterator* it = gst_element_iterate_sink_pads(webrtc);
    GValue v = G_VALUE_INIT;
    bool done = false;
    while (!done) {
        switch (gst_iterator_next(it, &v)) {
            case GST_ITERATOR_OK: {
                auto* pad = GST_PAD(g_value_get_object(&v));
                GstWebRTCRTPTransceiver* t = nullptr;
                // The object property comes back with a reference, which is dropped on the next
                // line but one.
                g_object_get(pad, "transceiver", &t, nullptr);
                // Extra reference, because g_value_reset releases the iterator's own reference.
                if (t == want && !found) found.reset(gst::ref(pad));
                if (t) gst_object_unref(t);
                g_value_reset(&v);
                break;
            }
            case GST_ITERATOR_RESYNC: gst_iterator_resync(it); break;
            default: done = true; break;
        }
    }
    g_value_unset(&v);
    gst_iterator_free(it);
    return found;
}

// The RTP session turns a receiver's PLI or FIR for our SSRC into an upstream "GstForceKeyUnit"
// event on its sending pad, which travels up to our appsrc: count it there.
void countKeyFrameRequests(GstPad* pad, std::shared_ptr<std::atomic<uint64_t>> counter) {
    using Counter = std::shared_ptr<std::atomic<uint64_t>>;
    // data is a heap copy of the shared_ptr, deleted with the probe, so the counter lives as long
    // as the probe does.
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
            GstEvent* ev = GST_PAD_PROBE_INFO_EVENT(info);
            if (ev && GST_EVENT_TYPE(ev) == GST_EVENT_CUSTOM_UPSTREAM) {
                const GstStructure* s = gst_event_get_structure(ev);
                // Other events pass uncounted; GST_PAD_PROBE_OK lets every event continue
                // upstream.
                if (s && gst_structure_has_name(s, "GstForceKeyUnit")) ++**static_cast<Counter*>(data);
            }
            return GST_PAD_PROBE_OK;
        },
        new Counter(std::move(counter)), [](gpointer data) { delete static_cast<Counter*>(data); });
}

}  // namespace

GstLocalTrack::GstLocalTrack(TrackSpec spec, uint32_t ssrc, gst::TransceiverPtr transceiver,
                             std::shared_ptr<RetransmissionSenders> resendFrameEnds)
    : spec_(std::move(spec)),
      ssrc_(ssrc),
      transceiver_(std::move(transceiver)),
      resendFrameEnds_(std::move(resendFrameEnds)),
      continuity_(spec_.clockRate) {}

Status GstLocalTrack::writeRtp(std::span<const uint8_t> packet) {
    std::lock_guard lk(mu_);
    if (closed_) return Error("rtp track " + spec_.trackId + ": connection closed");
    // Needs at least a 12-byte header and version 2 in the top two bits; 0x80 >> 6 is 2.
    if (packet.size() < 12 || (packet[0] >> 6) != 2)
        return Error("rtp track " + spec_.trackId + ": not an RTP packet (" + std::to_string(packet.size()) + " bytes)");
    // Before bind() (or after a rejected m-line), packets are counted as dropped and are not an
    // error.
    if (!appsrc_) {
        ++dropped_;
        return {};
    }
    // Read once under mu_, so sizing and writing agree.
    const int extId = playoutDelayId_;
    const size_t size = extId > 0 ? withPlayoutDelaySize(packet) : packet.size();
    GstBuffer* buf = gst_buffer_new_allocate(nullptr, size, nullptr);
    GstMapInfo map;
    if (!buf || !gst_buffer_map(buf, &map, GST_MAP_WRITE)) {
        if (buf) gst_buffer_unref(buf);
        return Error("rtp track " + spec_.trackId + ": out of buffer memory");
    }
    if (extId > 0)
        writeWithPlayoutDelay(packet, std::span<uint8_t>(map.data, map.size), static_cast<uint8_t>(extId), *spec_.playoutDelay);
    else
        std::memcpy(map.data, packet.data(), packet.size());
    const std::span<uint8_t> bytes(map.data, map.size);
    // Continuity is applied to the final bytes, after the extension is inserted and before the
    // header rewrite, using steady-clock milliseconds.
    continuity_.apply(bytes, std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count());
    // pt_ was set together with appsrc_ under mu_, so it is the negotiated type here.
    auto st = rewriteRtpHeader(bytes, static_cast<uint8_t>(pt_.load()), ssrc_);
    // The marker bit and sequence number are read after the rewrite, while the buffer is still
    // mapped.
    const bool frameEnd = (bytes[1] & 0x80) != 0;
    const auto seq = static_cast<uint16_t>(bytes[2] << 8 | bytes[3]);
    gst_buffer_unmap(buf, &map);
    if (!st) {
        gst_buffer_unref(buf);
        return wrap("rtp track " + spec_.trackId, st.error());
    }
    // Takes the buffer. A full queue drops it (leaky appsrc), which keeps memory bounded.
    GstFlowReturn r = gst_app_src_push_buffer(GST_APP_SRC(appsrc_.get()), buf);
    if (r == GST_FLOW_OK) {
        ++sent_;
        // Only frame ends that were actually pushed are scheduled, keyed by SSRC and sequence
        // number.
        if (frameEnd && resendFrameEnds_) resendFrameEnds_->resendLater(ssrc_, seq, kRetransmissionRepeatDelay);
    } else {
        ++dropped_;
    }
    return {};
}

gst::CapsPtr GstLocalTrack::makeCaps(int pt) const {
    auto fields = codecCapsFields(spec_);
    // An invalid TrackSpec gives null caps, which bind() reports as a bad codec.
    if (!fields) return nullptr;
    gst::CapsPtr caps(gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, fields->media.c_str(),
                                          "encoding-name", G_TYPE_STRING, fields->encodingName.c_str(),
                                          "clock-rate", G_TYPE_INT, static_cast<int>(fields->clockRate), "ssrc",
                                          G_TYPE_UINT, ssrc_, nullptr));
    // With pt < 0 the payload field is omitted.
    if (pt >= 0) gst_caps_set_simple(caps.get(), "payload", G_TYPE_INT, pt, nullptr);
    for (const auto& [k, v] : fields->fields) gst_caps_set_simple(caps.get(), k.c_str(), G_TYPE_STRING, v.c_str(), nullptr);
    return caps;
}

Status GstLocalTrack::bind(GstElement* pipeline, GstElement* webrtc, const std::vector<SdpMedia>& answer) {
    guint mline = G_MAXUINT;
    g_object_get(transceiver_.get(), "mlineindex", &mline, nullptr);
    // An unassigned or out-of-range m-line leaves the track unbound without an error.
    if (mline == G_MAXUINT || mline >= answer.size()) return {};
    auto pt = negotiatedPayloadType(answer[mline], spec_.mimeType);
    if (!pt) return {};
    std::lock_guard lk(mu_);
    if (closed_) return {};
    playoutDelayId_ = 0;
    if (spec_.playoutDelay)
        for (const auto& [id, uri] : answer[mline].extmap)
            if (uri == kPlayoutDelayUri && id >= 1 && id <= 14) playoutDelayId_ = id;
    // On renegotiation the existing link is kept; the caps change only when the payload type
    // changed.
    if (appsrc_) {
        if (*pt != pt_.load()) {
            auto caps = makeCaps(*pt);
            g_object_set(appsrc_.get(), "caps", caps.get(), nullptr);
            pt_ = *pt;
        }
        return {};
    }
    const std::string what = "rtp track " + spec_.trackId;
    auto caps = makeCaps(*pt);
    if (!caps) return Error(what + ": bad codec");
    GstElement* src = gst_element_factory_make("appsrc", nullptr);
    if (!src) return Error(what + ": cannot create appsrc");
    g_object_set(src, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, "caps", caps.get(),
                 "max-bytes", static_cast<guint64>(2 * 1024 * 1024), nullptr);
    gst_app_src_set_leaky_type(GST_APP_SRC(src), GST_APP_LEAKY_TYPE_DOWNSTREAM);
    // ref_sink gives owned a reference of its own, so every early return below frees or keeps src
    // correctly; gst_bin_add takes another.
    gst::ElementPtr owned(GST_ELEMENT(gst_object_ref_sink(src)));
    gst::PadPtr sink = findSinkPad(webrtc, transceiver_.get());
    if (!sink) {
        std::string name = "sink_" + std::to_string(mline);
        // Falls back to requesting the pad by m-line index, for example "sink_0".
        sink.reset(gst_element_request_pad_simple(webrtc, name.c_str()));
    }
    if (!sink) return Error(what + ": no sink pad for m-line " + std::to_string(mline));
    if (!gst_bin_add(GST_BIN(pipeline), src)) return Error(what + ": cannot add appsrc");
    gst::PadPtr srcPad(gst_element_get_static_pad(src, "src"));
    if (gst_pad_link(srcPad.get(), sink.get()) != GST_PAD_LINK_OK) {
        // Removing it from the bin leaves owned's reference to free src.
        gst_bin_remove(GST_BIN(pipeline), src);
        return Error(what + ": cannot link appsrc to m-line " + std::to_string(mline));
    }
    // The appsrc's src pad sees upstream events coming back from webrtcbin.
    countKeyFrameRequests(srcPad.get(), keyRequests_);
    gst_element_sync_state_with_parent(src);
    gst_bin_recalculate_latency(GST_BIN(pipeline));
    // appsrc_ is set last, so writeRtp pushes only once the link exists.
    appsrc_ = std::move(owned);
    pt_ = *pt;
    return {};
}

void GstLocalTrack::closeTrack() {
    std::lock_guard lk(mu_);
    closed_ = true;
    // Only our reference is dropped; the pipeline's bin still holds the element.
    appsrc_.reset();
}

std::string GstLocalTrack::mid() const {
    gchar* mid = nullptr;
    g_object_get(transceiver_.get(), "mid", &mid, nullptr);
    // Empty when the transceiver has no mid yet.
    return gst::takeString(mid);
}

}  // namespace velkor::webrtc
