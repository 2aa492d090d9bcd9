#include "webrtc/retransmission.h"

namespace velkor::webrtc {

void configureRetransmissionHistory(GstElement* rtxSender) {
    g_object_set(rtxSender, "max-size-time", guint(kRetransmissionHistoryMs), "max-size-packets",
                 guint(kRetransmissionHistoryPackets), nullptr);
}

void watchRetransmissionElements(GstElement* pipeline) {
    g_signal_connect(pipeline, "deep-element-added",
                     G_CALLBACK(+[](GstBin*, GstBin*, GstElement* e, gpointer) {
                         GstElementFactory* f = gst_element_get_factory(e);
                         if (f && g_str_equal(GST_OBJECT_NAME(f), "rtprtxsend")) configureRetransmissionHistory(e);
                     }),
                     nullptr);
}

}  // namespace velkor::webrtc
