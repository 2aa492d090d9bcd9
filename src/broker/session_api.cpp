/*
 * Wraps the broker's session endpoints as free functions that share no state. Each call builds an
 * HttpRequest on bh::url, attaches credentials through one of the brokerhttp header helpers, and
 * sends it once through HttpClient::send. A transport error is passed back as is, and any status
 * other than 200 becomes bh::statusError. JSON answers are decoded into sessionRecord through
 * decodeSingle or decodeList, then reduced to the ID or IDs each caller needs. waitAccepted
 * repeats its GET until the session is decided. fetchRecentsFromBroker makes one extra presence
 * call for each distinct agent it lists.
 */
#include "broker/session_api.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <set>

#include "broker/broker_http.h"
#include "broker/client_api.h"
#include "core/cancel.h"
#include "core/strings.h"

namespace velkor {
namespace bh = brokerhttp;
namespace {

// Serialises with no whitespace (indent -1) and keeps non-ASCII as is. The replace handler turns
// invalid UTF-8 into U+FFFD instead of throwing, so building a request body never raises.
std::string compact(const nlohmann::ordered_json& j) {
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The string fields of one session as the broker returns it; decodeSessionRecord shows which JSON
// key fills each.
struct sessionRecord {
    std::string id, agentID, viewerID, status, updatedAt, finishedAt;
};

// Rejects anything but an object, then reads the six string keys in table order and returns the
// first failure from bh::readString. Fields read before that failure stay filled in the caller's
// record.
Status decodeSessionRecord(const nlohmann::json& o, sessionRecord& s) {
    if (!o.is_object()) return Error(std::string("session: expected object, got ") + o.type_name());
    // Pairs each JSON key with the member it fills, so one loop reads all six.
    const std::pair<const char*, std::string*> fields[] = {{"id", &s.id},         {"agent_id", &s.agentID},
                                                           {"viewer_id", &s.viewerID}, {"status", &s.status},
                                                           {"updated_at", &s.updatedAt}, {"finished_at", &s.finishedAt}};
    for (const auto& [key, field] : fields) {
        if (auto st = bh::readString(o, key, *field); !st.ok()) return st;
    }
    return {};
}

// {"session": {...}}
Result<sessionRecord> decodeSingle(std::string_view body) {
    // A 200 answer whose "session" is missing or null decodes to a default record, so
    // createSession then yields an empty ID, not an error.
    auto j = bh::parseObject(body);
    if (!j.ok()) return j.error();
    sessionRecord s;
    if (auto it = j->find("session"); it != j->end() && !it->is_null()) {
        if (auto st = decodeSessionRecord(*it, s); !st.ok()) return st.error();
    }
    return s;
}

// {"sessions": [...]}
Result<std::vector<sessionRecord>> decodeList(const nlohmann::json& j) {
    std::vector<sessionRecord> out;
    auto it = j.find("sessions");
    if (it == j.end() || it->is_null()) return out;
    if (!it->is_array()) return Error(std::string("field sessions: expected array, got ") + it->type_name());
    for (const auto& e : *it) {
        sessionRecord s;
        if (auto st = decodeSessionRecord(e, s); !st.ok()) return st.error();
        out.push_back(std::move(s));
    }
    return out;
}

// POST without a body and without Content-Type (desktop accept and reject).
Status postNoBody(const HttpClient& http, const std::string& brokerURL, const std::string& sid,
                  const std::string& agentID, const std::string& secret, const char* action, const char* failWord) {
    // The sid is only tested for emptiness after trimming; the path uses it as given, escaped as
    // one segment by pathSegment.
    if (trim(sid).empty() || agentID.empty() || secret.empty()) return Error("missing credentials");
    // The body is an empty string rather than nullopt, and no header is set here, so no
    // Content-Type is sent. With action "reject" and sid "abc", the path is
    // /api/v1/sessions/abc/reject.
    HttpRequest req{"POST", bh::url(brokerURL, "/api/v1/sessions/" + bh::pathSegment(sid) + "/" + action), {}, std::string()};
    bh::addClientCredentials(req.headers, agentID, secret);
    auto resp = http.send(req);
    if (!resp.ok()) return resp.error();
    // For example: "reject failed: 409 <trimmed body>".
    if (resp->status != 200)
        return bh::statusError(resp->status, fmt::format("{} failed: {} {}", failWord, resp->status, trim(resp->body)));
    return {};
}

}  // namespace

// The viewer asks the broker to open a session with an agent. The viewer's credentials go through
// addClientCredentialsIfSecret, and on 200 the result is the decoded session's id field.
Result<std::string> createSession(const HttpClient& http, const std::string& broker, const std::string& agentID,
                                  const std::string& viewerID, const std::string& viewerSecret) {
    // ordered_json keeps insertion order, so the body is always {"agent_id":…,"viewer_id":…}.
    nlohmann::ordered_json body = {{"agent_id", agentID}, {"viewer_id", viewerID}};
    HttpRequest req{"POST", bh::url(broker, "/api/v1/sessions"), {bh::jsonContentType()}, compact(body)};
    bh::addClientCredentialsIfSecret(req.headers, viewerID, viewerSecret);
    auto resp = http.send(req);
    if (!resp.ok()) return resp.error();
    // Unlike the other calls, this error carries only the status code, not the answer body.
    if (resp->status != 200)
        return bh::statusError(resp->status, fmt::format("create session failed: {}", resp->status));
    auto s = decodeSingle(resp->body);
    if (!s.ok()) return s.error();
    return s->id;
}

// The request is built once and reused on every poll. The deadline is checked before each send, so
// a zero or negative timeout returns "not accepted in time" without any request. A poll can
// overrun the deadline by one request plus 300 ms. With a 1000 ms timeout and instant answers,
// polls go out at about 0, 300, 600 and 900 ms.
Status waitAccepted(const HttpClient& http, const std::string& broker, const std::string& sid,
                    std::chrono::milliseconds timeout, const std::string& viewerID, const std::string& viewerSecret,
                    std::stop_token stop) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    HttpRequest req{"GET", bh::url(broker, "/api/v1/sessions/" + bh::pathSegment(sid)), {}, std::nullopt};
    bh::addClientCredentialsIfSecret(req.headers, viewerID, viewerSecret);
    while (std::chrono::steady_clock::now() < deadline) {
        auto resp = http.send(req);
        if (!resp.ok()) return resp.error();
        // Non-200 answers and bodies that fail to decode are not errors here; they fall through to
        // the sleep and the next poll.
        if (resp->status == 200) {
            if (auto s = decodeSingle(resp->body); s.ok()) {
                // Status is compared case-insensitively, so "Accepted" also ends the wait.
                std::string status = toLower(s->status);
                if (status == "accepted") return {};
                if (status == "rejected") return Error("session rejected");
            }
        }
        // A false return from sleepFor is treated as a stop request and reported with
        // ErrorKind::canceled.
        if (!sleepFor(stop, std::chrono::milliseconds(300))) return Error(ErrorKind::canceled, "session wait cancelled");
    }
    return Error("session not accepted in time");
}

// Agent credentials are always attached here. The viewer ID comes back trimmed, and is empty when
// the answer has no session object.
Result<std::string> getSessionViewer(const HttpClient& http, const std::string& broker, const std::string& sid,
                                     const std::string& agentID, const std::string& secret) {
    if (trim(sid).empty()) return Error("empty sid");
    HttpRequest req{"GET", bh::url(broker, "/api/v1/sessions/" + bh::pathSegment(sid)), {}, std::nullopt};
    bh::addClientCredentials(req.headers, agentID, secret);
    auto resp = http.send(req);
    if (!resp.ok()) return resp.error();
    if (resp->status != 200)
        return bh::statusError(resp->status,
                               fmt::format("session fetch failed: {} {}", resp->status, trim(resp->body)));
    auto s = decodeSingle(resp->body);
    if (!s.ok()) return s.error();
    return trim(s->viewerID);
}

// The query is literal, with only agentID escaped, and it caps the answer at 10 sessions. IDs are
// returned untrimmed and unfiltered by status, in the broker's order.
Result<std::vector<std::string>> listPendingSessions(const HttpClient& http, const std::string& brokerURL,
                                                     const std::string& agentID, const std::string& secret) {
    HttpRequest req{"GET", bh::url(brokerURL, "/api/v1/sessions?agent_id=" + bh::queryEscape(agentID) + "&status=pending&limit=10"),
                    {}, std::nullopt};
    bh::addClientCredentialsIfSecret(req.headers, agentID, secret);
    auto resp = http.send(req);
    if (!resp.ok()) return resp.error();
    if (resp->status != 200)
        return bh::statusError(resp->status, fmt::format("list sessions failed: {} {}", resp->status, resp->body));
    auto j = bh::parseObject(resp->body);
    if (!j.ok()) return j.error();
    auto list = decodeList(*j);
    if (!list.ok()) return list.error();
    std::vector<std::string> ids;
    for (const auto& s : *list) ids.push_back(s.id);
    return ids;
}

// Both credentials are required, and no limit is sent in the query.
Result<std::vector<std::string>> listPendingSessionsAgent(const HttpClient& http, const std::string& brokerURL,
                                                          const std::string& agentID, const std::string& secret) {
    if (agentID.empty() || secret.empty()) return Error("missing credentials");
    std::string query = bh::encodeQuery({{"agent_id", agentID}, {"status", "pending"}});
    HttpRequest req{"GET", bh::url(brokerURL, "/api/v1/sessions?" + query), {}, std::nullopt};
    bh::addClientCredentials(req.headers, agentID, secret);
    auto resp = http.send(req);
    if (!resp.ok()) return resp.error();
    if (resp->status != 200)
        return bh::statusError(resp->status,
                               fmt::format("list sessions failed: {} {}", resp->status, trim(resp->body)));
    auto j = bh::parseObject(resp->body);
    if (!j.ok()) return j.error();
    std::vector<std::string> sessionIDs, pending;
    // All three shapes, "session_ids", "pending" and "sessions", are decoded before one is chosen,
    // so a malformed field fails the call even when another field would have been used.
    if (auto st = bh::readStringArray(*j, "session_ids", sessionIDs); !st.ok()) return st.error();
    if (auto st = bh::readStringArray(*j, "pending", pending); !st.ok()) return st.error();
    auto list = decodeList(*j);
    if (!list.ok()) return list.error();
    // Precedence: a non-empty session_ids wins, then a non-empty pending, then a filtered sessions
    // list.
    if (!sessionIDs.empty()) return sessionIDs;
    if (!pending.empty()) return pending;
    std::vector<std::string> ids;
    for (const auto& s : *list) {
        std::string id = trim(s.id);
        // Keeps entries whose trimmed, lower-cased status is "pending" and whose trimmed ID is
        // non-empty. For example, {id " s1 ", status "Pending "} yields "s1".
        if (toLower(trim(s.status)) == "pending" && !id.empty()) ids.push_back(id);
    }
    return ids;
}

std::optional<std::vector<recentAgent>> fetchRecentsFromBroker(const HttpClient* http, const std::string& brokerURL,
                                                               const std::string& viewerID,
                                                               const std::string& viewerSecret, const LogSink& logf,
                                                               std::stop_token stop) {
    // Tolerates an empty LogSink, so callers may pass none.
    auto log = [&](const std::string& line) {
        if (logf) logf(line);
    };
    std::string vid = trim(viewerID);
    // Returns without a request when the viewer ID trims to empty or there is no client.
    if (vid.empty() || !http) return std::nullopt;
    std::string query = bh::encodeQuery({{"limit", "50"}, {"viewer_id", vid}});
    HttpRequest req{"GET", bh::url(brokerURL, "/api/v1/sessions?" + query), {}, std::nullopt};
    bh::addClientCredentialsIfSecret(req.headers, vid, viewerSecret);
    auto resp = http->send(req);
    if (!resp.ok()) {
        log("recents: list error " + resp.error().text());
        return std::nullopt;
    }
    if (resp->status != 200) {
        log(fmt::format("recents: list status {}", resp->status));
        return std::nullopt;
    }
    auto j = bh::parseObject(resp->body);
    // A parse failure is folded into the list result, so both cases are logged as "decode error".
    Result<std::vector<sessionRecord>> list = j.ok() ? decodeList(*j) : Result<std::vector<sessionRecord>>(j.error());
    if (!list.ok()) {
        log("recents: decode error " + list.error().text());
        return std::nullopt;
    }
    std::vector<recentAgent> out;
    std::set<std::string> seen;
    // Walks the sessions in broker order and keeps the first occurrence of each trimmed agent ID.
    // Each kept agent costs one sequential fetchClientOnline call.
    for (const auto& s : *list) {
        if (out.size() >= 200) break;
        // A stop request discards the agents gathered so far and returns nullopt rather than a
        // partial list.
        if (stop.stop_requested()) return std::nullopt;
        std::string aid = trim(s.agentID);
        // insert(...).second is false for an ID already seen, which skips duplicates.
        if (aid.empty() || !seen.insert(aid).second) continue;
        out.push_back({aid, fetchClientOnline(http, brokerURL, aid)});
    }
    return out;
}

Status acceptSession(const HttpClient& http, const std::string& brokerURL, const std::string& sid,
                     const std::string& agentID, const std::string& clientSecret) {
    // Only the secret is checked. addNonEmptyClientCredentials decides which headers go out, and
    // the sid is not checked.
    if (clientSecret.empty()) return Error("client secret is empty");
    // Sends a JSON Content-Type with the literal body "{}"; postNoBody sends neither.
    HttpRequest req{"POST", bh::url(brokerURL, "/api/v1/sessions/" + bh::pathSegment(sid) + "/accept"), {bh::jsonContentType()},
                    std::string("{}")};
    bh::addNonEmptyClientCredentials(req.headers, agentID, clientSecret);
    auto resp = http.send(req);
    if (!resp.ok()) return resp.error();
    if (resp->status != 200)
        return bh::statusError(resp->status, fmt::format("accept failed: {} {}", resp->status, resp->body));
    return {};
}

Status acceptSessionRequest(const HttpClient& http, const std::string& brokerURL, const std::string& sid,
                            const std::string& agentID, const std::string& secret) {
    // The action segment and the error word are both "accept".
    return postNoBody(http, brokerURL, sid, agentID, secret, "accept", "accept");
}

Status rejectSessionRequest(const HttpClient& http, const std::string& brokerURL, const std::string& sid,
                            const std::string& agentID, const std::string& secret) {
    // The action segment and the error word are both "reject".
    return postNoBody(http, brokerURL, sid, agentID, secret, "reject", "reject");
}

Status finishSessionRequest(const HttpClient& http, const std::string& brokerURL, const std::string& sid,
                            const std::string& agentID, const std::string& secret, const std::string& reason) {
    // Unlike postNoBody, an empty sid is not rejected here. An empty reason is still sent as
    // "reason":"".
    if (agentID.empty() || secret.empty()) return Error("missing credentials");
    nlohmann::ordered_json body = {{"reason", reason}};
    HttpRequest req{"POST", bh::url(brokerURL, "/api/v1/sessions/" + bh::pathSegment(sid) + "/finish"), {bh::jsonContentType()},
                    compact(body)};
    bh::addClientCredentials(req.headers, agentID, secret);
    auto resp = http.send(req);
    if (!resp.ok()) return resp.error();
    if (resp->status != 200)
        return bh::statusError(resp->status, fmt::format("finish failed: {} {}", resp->status, resp->body));
    return {};
}

}  // namespace velkor
