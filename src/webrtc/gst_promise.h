#pragma once
// Blocking use of webrtcbin's promise-based actions, bounded in time, and conversion of
// session descriptions. Internal to the WebRTC layer; never call from a stack thread.
#include <chrono>
#include <functional>

#include "core/error.h"
#include "webrtc/gst_handles.h"
#include "webrtc/types.h"

namespace velkor::webrtc::gst {

// Emits an action through `emit` (which hands the promise to webrtcbin) and waits for the reply.
// Answers a copy of the reply structure (null when the action replies nothing), or an error
// when the reply carries one, the promise was interrupted, or the time ran out.
Result<StructurePtr> runPromise(const std::function<void(GstPromise*)>& emit, std::chrono::milliseconds timeout);

Result<DescriptionPtr> toGst(const SessionDescription& desc);
SessionDescription fromGst(const GstWebRTCSessionDescription* desc);

}  // namespace velkor::webrtc::gst
