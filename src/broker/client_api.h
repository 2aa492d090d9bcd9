#pragma once
// Client-level broker calls: registration, heartbeat, presence, TURN credentials, update info.
// Every call takes the shared HttpClient of its caller and keeps no state of its own.
#include <string>
#include <vector>

#include "broker/http_client.h"
#include "core/error.h"

namespace velkor {

struct clientInfo {
    std::string id;
    std::string role;
    std::string displayName;
    std::string machineID;
    std::string createdAt;
    std::string lastSeen;
    bool online = false;
};

struct registerClientResult {
    clientInfo client;
    std::string clientSecret;    // trimmed; empty when the broker issued none with this answer
    std::string secretIssuedAt;  // trimmed
};

struct registerViewerResult {
    std::string id;
    std::string clientSecret;    // trimmed
    std::string secretIssuedAt;  // trimmed
};

struct turnResp {
    std::vector<std::string> urls;
    std::string username;
    std::string credential;
    int64_t ttl = 0;
};

struct updateInfo {
    std::string latest;
    std::string url;
    std::string sha256;
    std::string notes;
    bool mandatory = false;
    std::string signature;  // Base64 Ed25519 signature (update/update_signature.h); may be absent
};

// POST /api/v1/client/register with role "agent".
Result<registerClientResult> registerClient(const HttpClient& http, const std::string& brokerURL,
                                            const std::string& name, const std::string& machineID);
// POST /api/v1/client/register with role "viewer".
Result<registerViewerResult> registerViewer(const HttpClient& http, const std::string& brokerURL,
                                            const std::string& name, const std::string& machineID);
// POST /api/v1/client/heartbeat. Prints "[<time>] heartbeat OK (id=<id>)" on success. The error
// text holds "status=<code>" so callers can recognise a 404 (the broker forgot the client).
Status sendHeartbeat(const HttpClient& http, const std::string& brokerURL, const std::string& id,
                     const std::string& machineID, const std::string& secret);
// GET /api/v1/client/{id}: the online flag; false on every failure, and without a request for
// a blank ID or a missing client.
bool fetchClientOnline(const HttpClient* http, const std::string& brokerURL, const std::string& clientID);
// GET /api/v1/turn with client credentials.
Result<turnResp> getTurn(const HttpClient& http, const std::string& brokerURL, const std::string& clientID,
                         const std::string& clientSecret);

// GET /api/v1/agent/update. The caller words its own log lines, so the outcome says which step failed.
struct updateCheckResult {
    enum class Outcome { ok, transport, status, decode };
    Outcome outcome = Outcome::ok;
    int status = 0;
    Error error;  // transport and decode failures
    updateInfo info;
};
updateCheckResult fetchUpdateInfo(const HttpClient& http, const std::string& brokerURL);

}  // namespace velkor
