#pragma once
// The session's peer port over the WebRTC layer.
#include "agent/session_ports.h"

namespace velkor {

// Creates a relay-only answering peer with the H.264 and Opus tracks ("video"/"audio" in
// stream "velkor").
PeerFactory webrtcPeerFactory(LogSink log);

}  // namespace velkor
