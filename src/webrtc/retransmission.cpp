#include "webrtc/retransmission.h"

#include <algorithm>

namespace velkor::webrtc {
namespace {

constexpr const char* kRequest = "GstRTPRetransmissionRequest";
// Marks a request that must not be repeated (a repeat, or the sender's own resend).
constexpr const char* kNoRepeatField = "velkor-no-repeat";

bool isRetransmissionElement(GstElement* e) {
    GstElementFactory* f = gst_element_get_factory(e);
    return f && g_str_equal(GST_OBJECT_NAME(f), "rtprtxsend");
}

// A request on its way to an element's source pad, held until its time.
struct LaterRequest {
    GstPad* pad;      // a reference
    GstElement* rtx;  // a reference: the element stays until the request has been handled
    GstEvent* event;  // sent, or released with the request
};

gboolean sendLaterRequest(GstClock*, GstClockTime, GstClockID, gpointer data) {
    auto* r = static_cast<LaterRequest*>(data);
    gst_pad_send_event(r->pad, r->event);  // takes the event; a stopped element ignores it
    r->event = nullptr;
    return TRUE;
}

void freeLaterRequest(gpointer data) {
    auto* r = static_cast<LaterRequest*>(data);
    if (r->event) gst_event_unref(r->event);
    gst_object_unref(r->pad);
    gst_object_unref(r->rtx);
    delete r;
}

// Hands `request` (taken) to the element's source pad after `delay`, marked as not to be repeated.
void requestLater(GstElement* rtx, GstStructure* request, std::chrono::nanoseconds delay) {
    GstPad* pad = gst_element_get_static_pad(rtx, "src");
    if (!pad) {
        gst_structure_free(request);
        return;
    }
    gst_structure_set(request, kNoRepeatField, G_TYPE_BOOLEAN, TRUE, nullptr);
    auto* r = new LaterRequest{pad, GST_ELEMENT(gst_object_ref(rtx)), gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM, request)};
    GstClock* clock = gst_system_clock_obtain();
    GstClockID id = gst_clock_new_single_shot_id(clock, gst_clock_get_time(clock) + GstClockTime(delay.count()));
    // From here on the clock entry owns the request and frees it when it is done with it.
    (void)gst_clock_id_wait_async(id, sendLaterRequest, r, freeLaterRequest);
    gst_clock_id_unref(id);
    gst_object_unref(clock);
}

// The RTP session hands every NACKed sequence number to the element as an upstream event on its
// source pad: each one is answered at once and, through a marked copy, again a moment later.
GstPadProbeReturn repeatRequests(GstPad* pad, GstPadProbeInfo* info, gpointer) {
    GstEvent* ev = GST_PAD_PROBE_INFO_EVENT(info);
    if (!ev || GST_EVENT_TYPE(ev) != GST_EVENT_CUSTOM_UPSTREAM) return GST_PAD_PROBE_OK;
    const GstStructure* s = gst_event_get_structure(ev);
    if (!s || !gst_structure_has_name(s, kRequest) || gst_structure_has_field(s, kNoRepeatField)) return GST_PAD_PROBE_OK;
    if (GstElement* rtx = gst_pad_get_parent_element(pad)) {
        requestLater(rtx, gst_structure_copy(s), kRetransmissionRepeatDelay);
        gst_object_unref(rtx);
    }
    return GST_PAD_PROBE_OK;
}

}  // namespace

void configureRetransmission(GstElement* rtxSender) {
    g_object_set(rtxSender, "max-size-time", guint(kRetransmissionHistoryMs), "max-size-packets",
                 guint(kRetransmissionHistoryPackets), nullptr);
    if (GstPad* src = gst_element_get_static_pad(rtxSender, "src")) {
        gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, repeatRequests, nullptr, nullptr);
        gst_object_unref(src);
    }
}

void RetransmissionSenders::stop() {
    // Disconnected first and outside the lock: a handler running meanwhile may still take it.
    if (pipeline_) {
        g_signal_handler_disconnect(pipeline_, addedId_);
        g_signal_handler_disconnect(pipeline_, removedId_);
        gst_object_unref(pipeline_);
        pipeline_ = nullptr;
    }
    std::vector<GstElement*> gone;
    {
        std::lock_guard lk(mu_);
        gone.swap(elements_);
    }
    for (GstElement* e : gone) gst_object_unref(e);
}

void RetransmissionSenders::watch(GstElement* pipeline) {
    pipeline_ = GST_ELEMENT(gst_object_ref(pipeline));
    addedId_ = g_signal_connect(pipeline, "deep-element-added",
                                G_CALLBACK(+[](GstBin*, GstBin*, GstElement* e, gpointer self) {
                                    static_cast<RetransmissionSenders*>(self)->added(e);
                                }),
                                this);
    removedId_ = g_signal_connect(pipeline, "deep-element-removed",
                                  G_CALLBACK(+[](GstBin*, GstBin*, GstElement* e, gpointer self) {
                                      static_cast<RetransmissionSenders*>(self)->removed(e);
                                  }),
                                  this);
}

void RetransmissionSenders::added(GstElement* e) {
    if (!isRetransmissionElement(e)) return;
    configureRetransmission(e);
    std::lock_guard lk(mu_);
    elements_.push_back(GST_ELEMENT(gst_object_ref(e)));
}

void RetransmissionSenders::removed(GstElement* e) {
    std::lock_guard lk(mu_);
    auto it = std::find(elements_.begin(), elements_.end(), e);
    if (it == elements_.end()) return;
    gst_object_unref(*it);
    elements_.erase(it);
}

void RetransmissionSenders::resendLater(uint32_t ssrc, uint16_t seq, std::chrono::nanoseconds delay) {
    std::lock_guard lk(mu_);
    for (GstElement* e : elements_)
        requestLater(e, gst_structure_new(kRequest, "seqnum", G_TYPE_UINT, guint(seq), "ssrc", G_TYPE_UINT, guint(ssrc), nullptr),
                     delay);
}

}  // namespace velkor::webrtc
