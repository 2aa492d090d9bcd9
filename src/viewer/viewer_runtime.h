#pragma once
// One connection attempt of the operator console: registration as viewer, the session to the
// chosen agent with the operator's profile, password and preferred codec, and the wait until
// the agent accepts. The runtime then stays the identity behind the page's signalling bridge
// and the host peer's control channel.
//
// Every broker call runs on the caller's thread and ends on a stop of the thread's stop scope
// (core/cancel.h) or at the HTTP client's limit (30 s; 2 s for polls that do not wait).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "broker/client_api.h"
#include "broker/http_client.h"
#include "broker/signal_api.h"
#include "core/error.h"
#include "core/log.h"

namespace velkor {

inline constexpr auto kViewerHttpTimeout = std::chrono::seconds(30);
inline constexpr auto kViewerShortPollTimeout = std::chrono::seconds(2);
inline constexpr auto kAcceptLimit = std::chrono::seconds(30);
inline constexpr const char* kViewerDisplayName = "Viewer";
// The broker issued our secret earlier and we have no copy of it.
inline constexpr const char* kNoCachedViewerSecret =
    "viewer secret not returned by broker (already issued). No local cached viewer secret found. Delete viewer "
    "client in broker DB or rotate/issue a new secret, then reconnect once to cache it";

struct viewerRuntimeOptions {
    std::string brokerURL;
    std::string baseMachineID;  // the viewer registers as baseMachineID + ":viewer"
    std::string codec;          // preferred codec at connect time; sent as "codec" when not empty
    LogSink logf;
    std::chrono::milliseconds acceptLimit = kAcceptLimit;
};

struct viewerConnectResult {
    std::string viewerID;
    std::string sessionID;  // empty when no session was created
    Status status;
};

// Sends one text message on the host peer's "control" channel.
using ControlSend = std::function<Status(std::string_view)>;

class viewerRuntime {
public:
    explicit viewerRuntime(viewerRuntimeOptions opts);
    viewerRuntime(const viewerRuntime&) = delete;
    viewerRuntime& operator=(const viewerRuntime&) = delete;

    // Registers, creates the session (then calls onSessionCreated with its ID), sends profile,
    // password and codec, and waits for the agent's answer.
    viewerConnectResult connectTo(const std::string& agentID, const std::string& password,
                                  const std::function<void(const std::string& sid)>& onSessionCreated);

    // Whether the agent asked for a password: one look at the session's first signals; false
    // on every failure and without a session or viewer ID.
    bool authRequired(const std::string& sid) const;
    // Posts "viewer_profile" with the local profile unless every field of it is empty.
    void sendViewerProfileSignal(const std::string& sid) const;

    // Signals with this runtime's viewer identity. A wait of 0 or less uses the 2 s client.
    Status postSignal(const std::string& sid, const std::string& type, const nlohmann::json& payload) const;
    Result<std::vector<signalObj>> getSignals(const std::string& sid, int64_t after, int64_t waitMS) const;
    Result<turnResp> turn() const;

    void setControlSend(ControlSend fn);
    // Without a control channel the text is dropped and the answer is success.
    Status sendInputJSON(std::string_view text) const;

    const std::shared_ptr<const HttpClient>& httpClient() const { return http_; }
    const std::string& brokerURL() const { return opts_.brokerURL; }
    std::string machineID() const { return opts_.baseMachineID + ":viewer"; }
    const std::string& codec() const { return opts_.codec; }
    std::string viewerID() const;
    std::string viewerSecret() const;
    std::string sessionID() const;
    // The answer of the auth probe made after the profile was sent.
    bool authRequiredAnswer() const;

private:
    void log(std::string_view line) const { logLine(opts_.logf, line); }
    Status keepIdentity(const registerViewerResult& reg);

    const viewerRuntimeOptions opts_;
    const std::shared_ptr<const HttpClient> http_;
    const std::shared_ptr<const HttpClient> shortHttp_;

    mutable std::mutex mu_;
    std::string viewerID_;
    std::string viewerSecret_;
    std::string sessionID_;
    bool authRequired_ = false;

    mutable std::shared_mutex controlMu_;
    ControlSend controlSend_;
};

}  // namespace velkor
