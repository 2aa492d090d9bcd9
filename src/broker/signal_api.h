#pragma once
// The per-session signal mailbox: read with a cursor (`after`, the largest ID seen), post typed
// messages whose payload travels as compact JSON text (keys in alphabetical order).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "broker/http_client.h"
#include "core/error.h"

namespace velkor {

struct signalObj {
    int64_t id = 0;
    std::string sessionID;
    std::string senderRole;  // "agent" or "viewer"
    std::string senderID;
    std::string type;
    std::string payload;  // JSON text
    std::string createdAt;
};

// Agent session: client credentials (each only when non-empty), cursor, 50 per answer.
Result<std::vector<signalObj>> getSignals(const HttpClient& http, const std::string& brokerURL, const std::string& sid,
                                          const std::string& agentID, const std::string& clientSecret, int64_t after);
// Agent runtime: every signal of the session (page after page), client credentials.
Result<std::vector<signalObj>> getSignalsAgent(const HttpClient& http, const std::string& brokerURL,
                                               const std::string& sid, const std::string& agentID,
                                               const std::string& agentSecret);
// Viewer: X-Viewer-ID (+ secret when held), cursor, wait_ms clamped to 0..15000.
Result<std::vector<signalObj>> getSignalsViewer(const HttpClient& http, const std::string& brokerURL,
                                                const std::string& sid, const std::string& viewerID,
                                                const std::string& viewerSecret, int64_t after, int64_t waitMS);
// Viewer probe: true when one of the first 10 signals is "auth_required"; false on any failure.
bool authRequired(const HttpClient& http, const std::string& brokerURL, const std::string& sid,
                  const std::string& viewerID, const std::string& viewerSecret);

// Agent session: body keys "type" then "payload".
Status postSignal(const HttpClient& http, const std::string& brokerURL, const std::string& sid,
                  const std::string& agentID, const std::string& clientSecret, const std::string& typ,
                  const nlohmann::json& payload);
// Agent runtime: X-Agent-ID (+ secret when held), body keys "payload" then "type".
Status postSignalAgent(const HttpClient& http, const std::string& brokerURL, const std::string& sid,
                       const std::string& agentID, const std::string& agentSecret, const std::string& typ,
                       const nlohmann::json& payload);
// Viewer: X-Viewer-ID (+ secret when held), body keys "payload" then "type".
Status postSignalViewer(const HttpClient& http, const std::string& brokerURL, const std::string& sid,
                        const std::string& viewerID, const std::string& viewerSecret, const std::string& typ,
                        const nlohmann::json& payload);

// The payload text of a signal: compact JSON, object keys in alphabetical order. Fails on text
// that is not valid UTF-8.
Result<std::string> encodePayload(const nlohmann::json& payload);
// Payload text handed over by a page: decoded and encoded again; "" becomes "{}".
Result<std::string> normalizePayloadText(std::string_view text);
// {"signals": [...]}
Result<std::vector<signalObj>> decodeSignals(std::string_view body);

}  // namespace velkor
