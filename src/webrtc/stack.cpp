#include "webrtc/stack.h"

#include <chrono>
#include <mutex>
#include <optional>

#include "webrtc/gst_handles.h"

namespace velkor::webrtc {

Status initWebRtcStack(const LogSink& log) {
    static std::once_flag once;
    static std::optional<Status> result;
    std::call_once(once, [&] {
        GError* raw = nullptr;
        if (!gst_init_check(nullptr, nullptr, &raw)) {
            gst::ErrorPtr err(raw);
            result = Error(std::string("webrtc stack: gstreamer init: ") + (raw ? raw->message : "unknown error"));
            return;
        }
        for (const char* name : {"webrtcbin", "appsrc", "nicesrc", "nicesink", "dtlsdec", "dtlsenc", "sctpenc",
                                 "rtpbin", "srtpenc"}) {
            gst::ObjectUnref unref;
            GstElementFactory* f = gst_element_factory_find(name);
            if (!f) {
                result = Error(std::string("webrtc stack: missing GStreamer element ") + name);
                return;
            }
            unref(f);
        }
        // dtlsdec creates the certificate once per process when its first instance is made.
        auto t0 = std::chrono::steady_clock::now();
        if (GstElement* e = gst_element_factory_make("dtlsdec", nullptr)) gst::ElementPtr(GST_ELEMENT(gst_object_ref_sink(e)));
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        logf(log, "webrtc: stack ready ({}, DTLS certificate in {} ms)", gst::takeString(gst_version_string()), ms);
        result = Status{};
    });
    return *result;
}

}  // namespace velkor::webrtc
