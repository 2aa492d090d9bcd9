#pragma once
// One accepted remote-support session on the agent: answers the viewer's offer through the
// broker mailbox, follows the viewer's settings signals, runs the H.264 and audio streams and
// the data channels, and tears everything down on every way out.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "agent/session_ports.h"

namespace velkor {

using StatusSink = std::function<void(std::string_view status, const Error* err)>;

struct AnswererOptions {
    std::string sid;
    std::string agentID;
    std::string stunUrl;  // "stun:<default broker host>:3478"
    LogSink logf;         // empty: standard output
    StatusSink statusf;   // empty in headless mode
    std::stop_token stop;  // a stop from outside (process exit) ends the session like a cancel
    // Chunking of JPEG pictures for the control channel.
    std::function<std::vector<std::string>(uint32_t frameID, std::string_view jpeg)> makeChunks;
    // The mailbox is asked again at once after signals arrived; after an empty answer the loop
    // pauses this long so that an idle session does not spin on the broker.
    std::chrono::milliseconds idlePollPause{50};
    std::chrono::milliseconds h264RetryPause{500};
    std::chrono::milliseconds h264Watchdog{3000};
    std::chrono::milliseconds streamStopWait{800};
    // Settings that restart the screen stream ("quality", "cursor", "display") are gathered
    // this long after the first of them and then applied with at most one restart: a viewer
    // sends several at once when its view opens.
    std::chrono::milliseconds settingsSettle{150};
    // A session whose peer connection has not connected this long after it started ends with
    // an error (a viewer that vanished after acceptance would otherwise keep it, and its
    // streams, for ever).
    std::chrono::milliseconds connectLimit{60000};
};

// Runs the session until it is cancelled (answers success) or fails (answers the error).
Status runAnswererSession(std::shared_ptr<SessionBroker> broker, const PeerFactory& makePeer,
                          std::shared_ptr<const SessionMedia> media, const AnswererOptions& opts);

}  // namespace velkor
