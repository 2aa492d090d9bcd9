/*
 * Bridges GStreamer promises and session descriptions to the app's types. runPromise() hands a
 * fresh promise to `emit` and blocks until its change function marks the shared Waiter done or the
 * timeout passes. It then turns the reply into a structure copy, an empty pointer, or an Error
 * taken from an "error" field. toGst() and fromGst() convert descriptions in each direction,
 * checking type, parse and media count.
 */
#include "webrtc/gst_promise.h"

#include <condition_variable>
#include <mutex>

#include "core/dropped_fault.h"
#include "core/strings.h"

namespace velkor::webrtc::gst {
namespace {

struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
};

}  // namespace

Result<StructurePtr> runPromise(const std::function<void(GstPromise*)>& emit, std::chrono::milliseconds timeout) {
    auto waiter = std::make_shared<Waiter>();
    // The change function holds a heap shared_ptr, so the Waiter outlives this call if the promise
    // settles late; the destroy notify deletes it.
    PromisePtr promise(gst_promise_new_with_change_func(
        [](GstPromise*, gpointer data) {
            try {
                auto& w = *static_cast<std::shared_ptr<Waiter>*>(data);
                {
                    std::lock_guard lk(w->mu);
                    w->done = true;
                }
                w->cv.notify_all();
            } catch (...) {
                reportDroppedFault("promise callback");
            }
        },
        new std::shared_ptr<Waiter>(waiter), [](gpointer data) { delete static_cast<std::shared_ptr<Waiter>*>(data); }));
    emit(promise.get());
    {
        std::unique_lock lk(waiter->mu);
        if (!waiter->cv.wait_for(lk, timeout, [&] { return waiter->done; })) {
            // The lock is dropped first because interrupting can run the change function, which
            // locks the same mutex.
            lk.unlock();
            gst_promise_interrupt(promise.get());
            return Error("timed out after " + std::to_string(timeout.count()) + " ms");
        }
    }
    GstPromiseResult result = gst_promise_wait(promise.get());  // already decided: returns at once
    if (result != GST_PROMISE_RESULT_REPLIED) return Error("interrupted");
    const GstStructure* reply = gst_promise_get_reply(promise.get());
    // A reply with no structure counts as success with an empty pointer.
    if (!reply) return StructurePtr();
    if (gst_structure_has_field(reply, "error")) {
        GError* raw = nullptr;
        gst_structure_get(reply, "error", G_TYPE_ERROR, &raw, nullptr);
        ErrorPtr err(raw);
        return Error(raw ? raw->message : "failed");
    }
    // Copied because the reply belongs to the promise, which is freed on return.
    return StructurePtr(gst_structure_copy(reply));
}

Result<DescriptionPtr> toGst(const SessionDescription& desc) {
    GstWebRTCSDPType type;
    std::string t = toLower(trim(desc.type));
    // Matched after trimming and lower-casing, so " Answer " is accepted.
    if (t == "offer") type = GST_WEBRTC_SDP_TYPE_OFFER;
    else if (t == "answer") type = GST_WEBRTC_SDP_TYPE_ANSWER;
    else if (t == "pranswer") type = GST_WEBRTC_SDP_TYPE_PRANSWER;
    else return Error("session description: unknown type " + goQuote(desc.type));
    if (trim(desc.sdp).empty()) return Error("session description: empty sdp");
    GstSDPMessage* sdp = nullptr;
    if (gst_sdp_message_new_from_text(desc.sdp.c_str(), &sdp) != GST_SDP_OK) {
        if (sdp) gst_sdp_message_free(sdp);
        return Error("session description: sdp does not parse");
    }
    // A description without any m-line is refused even when it parses.
    if (gst_sdp_message_medias_len(sdp) == 0) {
        gst_sdp_message_free(sdp);
        return Error("session description: sdp has no media");
    }
    return DescriptionPtr(gst_webrtc_session_description_new(type, sdp));  // takes the sdp
}

SessionDescription fromGst(const GstWebRTCSessionDescription* desc) {
    SessionDescription out;
    if (!desc) return out;
    switch (desc->type) {
        case GST_WEBRTC_SDP_TYPE_OFFER: out.type = "offer"; break;
        case GST_WEBRTC_SDP_TYPE_ANSWER: out.type = "answer"; break;
        case GST_WEBRTC_SDP_TYPE_PRANSWER: out.type = "pranswer"; break;
        // Any other type leaves out.type empty.
        case GST_WEBRTC_SDP_TYPE_ROLLBACK: out.type = "rollback"; break;
    }
    out.sdp = takeString(gst_sdp_message_as_text(desc->sdp));
    return out;
}

}  // namespace velkor::webrtc::gst
