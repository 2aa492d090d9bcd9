/*
 * Gives each GLib/GStreamer handle kind a deleter and a unique_ptr alias, so every early return
 * releases what it owns. It also adds helpers to add a reference, to take ownership of a
 * g_malloc'd string, and to connect a signal handler whose data GLib frees.
 */
#pragma once
// One owner type per GStreamer / GLib handle kind. Internal to the WebRTC layer.
#define GST_USE_UNSTABLE_API 1
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <memory>
#include <string>

namespace velkor::webrtc::gst {

// For GstObject-derived handles such as elements, pads and transceivers. DataChannelPtr uses
// GObjectUnref instead.
struct ObjectUnref {
    void operator()(gpointer p) const {
        if (p) gst_object_unref(p);
    }
};
struct GObjectUnref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
struct CapsUnref {
    void operator()(GstCaps* p) const {
        if (p) gst_caps_unref(p);
    }
};
struct PromiseUnref {
    void operator()(GstPromise* p) const {
        if (p) gst_promise_unref(p);
    }
};
struct DescriptionFree {
    void operator()(GstWebRTCSessionDescription* p) const {
        if (p) gst_webrtc_session_description_free(p);
    }
};
struct SdpFree {
    void operator()(GstSDPMessage* p) const {
        if (p) gst_sdp_message_free(p);
    }
};
struct GFree {
    // g_free accepts NULL, so no check is needed.
    void operator()(gpointer p) const { g_free(p); }
};
struct ErrorFree {
    void operator()(GError* p) const {
        if (p) g_error_free(p);
    }
};
struct BytesUnref {
    void operator()(GBytes* p) const {
        if (p) g_bytes_unref(p);
    }
};
struct ArrayUnref {
    void operator()(GArray* p) const {
        if (p) g_array_unref(p);
    }
};
struct MessageUnref {
    void operator()(GstMessage* p) const {
        if (p) gst_message_unref(p);
    }
};
struct StructureFree {
    void operator()(GstStructure* p) const {
        if (p) gst_structure_free(p);
    }
};

using ElementPtr = std::unique_ptr<GstElement, ObjectUnref>;
using PadPtr = std::unique_ptr<GstPad, ObjectUnref>;
using TransceiverPtr = std::unique_ptr<GstWebRTCRTPTransceiver, ObjectUnref>;
using DataChannelPtr = std::unique_ptr<GstWebRTCDataChannel, GObjectUnref>;
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;
using PromisePtr = std::unique_ptr<GstPromise, PromiseUnref>;
using DescriptionPtr = std::unique_ptr<GstWebRTCSessionDescription, DescriptionFree>;
using SdpPtr = std::unique_ptr<GstSDPMessage, SdpFree>;
using CharPtr = std::unique_ptr<gchar, GFree>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using BytesPtr = std::unique_ptr<GBytes, BytesUnref>;
using ArrayPtr = std::unique_ptr<GArray, ArrayUnref>;
using StructurePtr = std::unique_ptr<GstStructure, StructureFree>;
using MessagePtr = std::unique_ptr<GstMessage, MessageUnref>;

// Takes an extra reference (for borrowed pointers we keep).
template <class T>
T* ref(T* p) {
    // Only valid for GstObject types, since it calls gst_object_ref.
    return p ? static_cast<T*>(gst_object_ref(p)) : nullptr;
}

inline std::string takeString(gchar* s) {
    // The string is freed on return even after being copied; null yields an empty string.
    CharPtr owner(s);
    return s ? std::string(s) : std::string();
}

// Connects `handler` to `signal` of `instance` with a heap copy of `data` that GLib deletes
// when the handler is disconnected or the instance goes away. Answers the handler ID.
template <class Data>
gulong connectWithData(gpointer instance, const char* signal, GCallback handler, Data data) {
    // The destroy notify deletes this copy. When Data is a weak_ptr, the handler never keeps its
    // target alive.
    auto* heap = new Data(std::move(data));
    return g_signal_connect_data(
        instance, signal, handler, heap, [](gpointer d, GClosure*) { delete static_cast<Data*>(d); },
        GConnectFlags(0));
}

}  // namespace velkor::webrtc::gst
