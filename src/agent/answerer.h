#pragma once
// The production agent session: the broker client, the WebRTC layer, the screen, sound, input,
// clipboard and file services wired into the session logic of agent_session.h.
#include <memory>
#include <stop_token>
#include <string>

#include "agent/agent_context.h"
#include "agent/agent_session.h"
#include "broker/http_client.h"

namespace velkor {

// Runs one accepted session on `context`'s desktop until it is cancelled (cancelSessionAnswerer,
// or `stop`) or fails. `logf` empty: lines go to standard output; `statusf` empty in headless mode.
Status runWebRTCAnswerer(const AgentContext& context, const std::shared_ptr<const HttpClient>& http, const std::string& brokerURL,
                         const std::string& sid, const std::string& agentID, const std::string& clientSecret,
                         const LogSink& logf, const StatusSink& statusf, std::stop_token stop = {});

// Does once, ahead of the first session, what every session would otherwise wait for: the
// WebRTC stack with its DTLS certificate and the FFmpeg probes (capture format, usable
// encoders). Quiet; may take a few seconds; safe to run while a session starts.
void warmUpSessionStack();

// "stun:<host>:3478" for the host of the default broker URL; VELKOR_STUN_HOST overrides the host.
std::string defaultStunUrl();

}  // namespace velkor
