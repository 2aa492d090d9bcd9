#pragma once
// Start-up of the WebRTC stack: initialises GStreamer once, checks that every element the layer
// needs is installed, and creates the process-wide DTLS certificate up front so that the first
// offer of a session is not held up by it (it takes 70-400 ms).
#include "core/error.h"
#include "core/log.h"

namespace velkor::webrtc {

// Safe to call from several threads and more than once; later calls answer the first result.
Status initWebRtcStack(const LogSink& log = {});

}  // namespace velkor::webrtc
