#pragma once
// Broker session calls: create, wait for acceptance, list, accept, reject, finish.
//
// Credentials: besides the headers each call is known for, our clients send their secret
// (X-Client-Secret) with every call where they hold one, next to the call's identity header,
// or X-Client-ID where the call names none; the broker checks them.
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "broker/http_client.h"
#include "core/error.h"
#include "core/log.h"

namespace velkor {

// POST /api/v1/sessions {"agent_id","viewer_id"}: the new session's ID.
Result<std::string> createSession(const HttpClient& http, const std::string& broker, const std::string& agentID,
                                  const std::string& viewerID, const std::string& viewerSecret);
// Polls GET /api/v1/sessions/{sid} every 300 ms until "accepted" (success), "rejected"
// ("session rejected"), a transport failure, the deadline ("session not accepted in time") or
// a stop request. Other statuses and undecodable bodies are polled through.
Status waitAccepted(const HttpClient& http, const std::string& broker, const std::string& sid,
                    std::chrono::milliseconds timeout, const std::string& viewerID, const std::string& viewerSecret,
                    std::stop_token stop = {});
// GET /api/v1/sessions/{sid} with agent client credentials: the trimmed viewer ID.
Result<std::string> getSessionViewer(const HttpClient& http, const std::string& broker, const std::string& sid,
                                     const std::string& agentID, const std::string& secret);
// Headless: GET /api/v1/sessions?agent_id=..&status=pending&limit=10 (literal): every listed ID.
Result<std::vector<std::string>> listPendingSessions(const HttpClient& http, const std::string& brokerURL,
                                                     const std::string& agentID, const std::string& secret);
// Desktop agent: session_ids, else pending, else the trimmed IDs of "pending" sessions.
Result<std::vector<std::string>> listPendingSessionsAgent(const HttpClient& http, const std::string& brokerURL,
                                                          const std::string& agentID, const std::string& secret);

struct recentAgent {
    std::string id;
    bool available = false;
};
// The viewer's recent agents (distinct, in order, at most 200) with their presence, asked one
// agent after another. Absent when the list could not be had (logged), when there is no viewer
// ID or client, or when `stop` was requested before the list was complete; an empty list is a
// list.
std::optional<std::vector<recentAgent>> fetchRecentsFromBroker(const HttpClient* http, const std::string& brokerURL,
                                                               const std::string& viewerID,
                                                               const std::string& viewerSecret, const LogSink& logf,
                                                               std::stop_token stop = {});

// Headless accept: body "{}", each credential header only when non-empty.
Status acceptSession(const HttpClient& http, const std::string& brokerURL, const std::string& sid,
                     const std::string& agentID, const std::string& clientSecret);
// Desktop accept and reject: empty body, no Content-Type.
Status acceptSessionRequest(const HttpClient& http, const std::string& brokerURL, const std::string& sid,
                            const std::string& agentID, const std::string& secret);
Status rejectSessionRequest(const HttpClient& http, const std::string& brokerURL, const std::string& sid,
                            const std::string& agentID, const std::string& secret);
// Always with agent client credentials, body {"reason": ...}.
Status finishSessionRequest(const HttpClient& http, const std::string& brokerURL, const std::string& sid,
                            const std::string& agentID, const std::string& secret, const std::string& reason);

}  // namespace velkor
