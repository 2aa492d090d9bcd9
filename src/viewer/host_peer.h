#pragma once
// The host's own peer for a session when there is no main page to run one: it makes the
// offer (relay only, a video section, the "control" channel unordered without
// retransmissions), polls the mailbox for the agent's answer and candidates, and receives the
// agent's screen as JPEG chunk messages on "control".
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "broker/http_client.h"
#include "core/error.h"
#include "core/log.h"
#include "viewer/viewer_runtime.h"

namespace velkor {

struct hostPeerArgs {
    std::shared_ptr<const HttpClient> http;  // the runtime's client (long polls of 15 s)
    std::string brokerURL;
    std::string sid;
    std::string viewerID;
    std::string viewerSecret;
    std::function<void(std::string jpeg)> onFrame;  // each complete picture
    // A send function while "control" is open, an empty one once it closed.
    std::function<void(ControlSend)> onControlReady;
    LogSink logf;
};

// Runs until ICE fails (the error "ICE failed"), the stack reports a fault, or `stop`; answers
// that error. TURN and set-up failures end it at once with their error. The connection is
// closed on every return.
Status runViewerWebRTC(const hostPeerArgs& args, std::stop_token stop);

// "stun:<host of the broker URL>:3478"; VELKOR_STUN_HOST overrides the host.
std::string stunUrlForBroker(const std::string& brokerURL);

}  // namespace velkor
