/*
 * Reads and posts the per-session signals under /api/v1/sessions/{sid}/signals. Every read goes
 * through fetch, which sends the request, turns a non-200 answer into bh::statusError and parses
 * the body with decodeSignals; every post goes through post. The public variants differ only in
 * how they attach credentials, which query parameters they send and the key order of the body. The
 * payload is first serialised to text, then stored as a JSON string value inside the body, so it
 * is encoded twice on the wire. getSignalsAgent alone loops, moving its cursor to the largest
 * signal id seen so far.
 */
#include "broker/signal_api.h"

#include <fmt/format.h>

#include <algorithm>

#include "broker/broker_http.h"
#include "core/strings.h"

namespace velkor {
namespace bh = brokerhttp;
namespace {

// The sid is escaped as a single path segment before the suffix is added.
std::string signalsPath(const std::string& sid) { return "/api/v1/sessions/" + bh::pathSegment(sid) + "/signals"; }

// Shared by getSignals, getSignalsViewer and authRequired. Its error text includes the raw answer
// body.
Result<std::vector<signalObj>> fetch(const HttpClient& http, const HttpRequest& req) {
    auto resp = http.send(req);
    if (!resp.ok()) return resp.error();
    if (resp->status != 200)
        return bh::statusError(resp->status, fmt::format("get signals failed: {} {}", resp->status, resp->body));
    return decodeSignals(resp->body);
}

// Takes the request by value; the callers move theirs in.
Status post(const HttpClient& http, HttpRequest req) {
    auto resp = http.send(req);
    if (!resp.ok()) return resp.error();
    if (resp->status != 200)
        return bh::statusError(resp->status, fmt::format("post signal failed: {} {}", resp->status, resp->body));
    return {};
}

// Uses the replace handler, so the outer body never throws on invalid UTF-8; the payload text
// inside it was checked or replaced earlier.
std::string bodyText(const nlohmann::ordered_json& j) {
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

// dump() with default arguments uses the strict error handler, which throws on invalid UTF-8
// inside strings; that exception is returned as an error here. nlohmann::json keeps object keys
// sorted, so the text is compact with keys in alphabetical order.
Result<std::string> encodePayload(const nlohmann::json& payload) {
    try {
        return payload.dump();
    } catch (const std::exception& e) {
        return Error(std::string("encode payload: ") + e.what());
    }
}

// Whitespace-only text becomes "{}". Any other text is parsed without exceptions and re-encoded,
// so '{ "b":1, "a":2 }' becomes '{"a":2,"b":1}'. Any JSON value passes, not only objects: "5"
// stays "5".
Result<std::string> normalizePayloadText(std::string_view text) {
    if (trim(text).empty()) return std::string("{}");
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) return Error("decode payload: invalid JSON");
    return encodePayload(j);
}

Result<std::vector<signalObj>> decodeSignals(std::string_view body) {
    auto j = bh::parseObject(body);
    if (!j.ok()) return j.error();
    std::vector<signalObj> out;
    auto it = j->find("signals");
    // A missing or null "signals" gives an empty list, not an error.
    if (it == j->end() || it->is_null()) return out;
    if (!it->is_array()) return Error(std::string("field signals: expected array, got ") + it->type_name());
    // One malformed element fails the whole answer. "id" is read as int64 before the six string
    // keys.
    for (const auto& e : *it) {
        if (!e.is_object()) return Error(std::string("signal: expected object, got ") + e.type_name());
        signalObj s;
        const std::pair<const char*, std::string*> fields[] = {{"session_id", &s.sessionID}, {"sender_role", &s.senderRole},
                                                               {"sender_id", &s.senderID},   {"type", &s.type},
                                                               {"payload", &s.payload},      {"created_at", &s.createdAt}};
        if (auto st = bh::readInt64(e, "id", s.id); !st.ok()) return st.error();
        for (const auto& [key, field] : fields) {
            if (auto st = bh::readString(e, key, *field); !st.ok()) return st.error();
        }
        out.push_back(std::move(s));
    }
    return out;
}

// One page from the caller's cursor, with at most 50 signals. The caller advances after itself.
Result<std::vector<signalObj>> getSignals(const HttpClient& http, const std::string& brokerURL, const std::string& sid,
                                          const std::string& agentID, const std::string& clientSecret, int64_t after) {
    if (clientSecret.empty()) return Error("client secret is empty");
    HttpRequest req{"GET", bh::url(brokerURL, signalsPath(sid) + fmt::format("?after={}&limit=50", after)), {},
                    std::nullopt};
    bh::addNonEmptyClientCredentials(req.headers, agentID, clientSecret);
    return fetch(http, req);
}

// Reads the whole mailbox from the start. No secret check is made, and credentials are always
// attached.
Result<std::vector<signalObj>> getSignalsAgent(const HttpClient& http, const std::string& brokerURL,
                                               const std::string& sid, const std::string& agentID,
                                               const std::string& agentSecret) {
    // The broker answers in pages (at most 50 signals and a few MiB): follow the cursor until a
    // page brings nothing new.
    constexpr int kMaxPages = 100;
    std::vector<signalObj> all;
    int64_t after = 0;
    for (int page = 0; page < kMaxPages; ++page) {
        // The first page sends no cursor; later pages ask for IDs above the largest seen.
        std::string query = page == 0 ? "?limit=50" : fmt::format("?after={}&limit=50", after);
        HttpRequest req{"GET", bh::url(brokerURL, signalsPath(sid) + query), {}, std::nullopt};
        bh::addClientCredentials(req.headers, agentID, agentSecret);
        auto resp = http.send(req);
        if (!resp.ok()) return resp.error();
        if (resp->status != 200)
            return bh::statusError(resp->status, fmt::format("get signals failed: {} {}", resp->status, resp->body));
        auto list = decodeSignals(resp->body);
        // The decoder's own message is replaced by this generic one.
        if (!list.ok()) return Error("decode signals failed");
        const int64_t before = after;
        for (auto& s : *list) {
            // On later pages, IDs at or below the previous cursor are dropped as repeats. Page 0
            // is taken whole.
            if (page > 0 && s.id <= before) continue;
            after = std::max(after, s.id);
            all.push_back(std::move(s));
        }
        // Stops when a page raises the cursor no further. For example: page 0 holds 1..50, so
        // after is 50; page 1 holds 51..60, so after is 60; page 2 holds nothing above 60, and the
        // loop ends. After 100 pages the signals gathered so far are returned without an error.
        if (after == before) break;
    }
    return all;
}

Result<std::vector<signalObj>> getSignalsViewer(const HttpClient& http, const std::string& brokerURL,
                                                const std::string& sid, const std::string& viewerID,
                                                const std::string& viewerSecret, int64_t after, int64_t waitMS) {
    // For example, -5 becomes 0 and 60000 becomes 15000.
    waitMS = std::clamp<int64_t>(waitMS, 0, 15000);
    HttpRequest req{"GET",
                    bh::url(brokerURL, signalsPath(sid) + fmt::format("?after={}&limit=50&wait_ms={}", after, waitMS)),
                    {{"X-Viewer-ID", viewerID}},
                    std::nullopt};
    bh::addSecretIfAny(req.headers, viewerSecret);
    return fetch(http, req);
}

// Reads from cursor 0, limit 10, with wait_ms 0. Any transport, status or decode failure yields
// false, the same answer as "not required". The type is compared case-insensitively.
bool authRequired(const HttpClient& http, const std::string& brokerURL, const std::string& sid,
                  const std::string& viewerID, const std::string& viewerSecret) {
    HttpRequest req{"GET", bh::url(brokerURL, signalsPath(sid) + "?after=0&limit=10&wait_ms=0"),
                    {{"X-Viewer-ID", viewerID}}, std::nullopt};
    bh::addSecretIfAny(req.headers, viewerSecret);
    auto list = fetch(http, req);
    if (!list.ok()) return false;
    return std::any_of(list->begin(), list->end(), [](const signalObj& s) { return toLower(s.type) == "auth_required"; });
}

Status postSignal(const HttpClient& http, const std::string& brokerURL, const std::string& sid,
                  const std::string& agentID, const std::string& clientSecret, const std::string& typ,
                  const nlohmann::json& payload) {
    // The secret is required. The payload goes through the strict encodePayload, so invalid UTF-8
    // fails the post.
    if (clientSecret.empty()) return Error("client secret is empty");
    auto text = encodePayload(payload);
    if (!text.ok()) return text.error();
    nlohmann::ordered_json body = {{"type", typ}, {"payload", *text}};
    HttpRequest req{"POST", bh::url(brokerURL, signalsPath(sid)), {bh::jsonContentType()}, bodyText(body)};
    bh::addNonEmptyClientCredentials(req.headers, agentID, clientSecret);
    return post(http, std::move(req));
}

Status postSignalAgent(const HttpClient& http, const std::string& brokerURL, const std::string& sid,
                       const std::string& agentID, const std::string& agentSecret, const std::string& typ,
                       const nlohmann::json& payload) {
    // Uses the replace handler, so invalid UTF-8 becomes U+FFFD instead of failing, and no secret
    // is required. Keys stay sorted because this is nlohmann::json.
    std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    nlohmann::ordered_json body = {{"payload", text}, {"type", typ}};
    HttpRequest req{"POST", bh::url(brokerURL, signalsPath(sid)), {bh::jsonContentType(), {"X-Agent-ID", agentID}},
                    bodyText(body)};
    bh::addSecretIfAny(req.headers, agentSecret);
    return post(http, std::move(req));
}

Status postSignalViewer(const HttpClient& http, const std::string& brokerURL, const std::string& sid,
                        const std::string& viewerID, const std::string& viewerSecret, const std::string& typ,
                        const nlohmann::json& payload) {
    // The strict encoder is used, so a payload with invalid UTF-8 is refused before any request.
    auto text = encodePayload(payload);
    if (!text.ok()) return text.error();
    nlohmann::ordered_json body = {{"payload", *text}, {"type", typ}};
    HttpRequest req{"POST", bh::url(brokerURL, signalsPath(sid)), {bh::jsonContentType(), {"X-Viewer-ID", viewerID}},
                    bodyText(body)};
    bh::addSecretIfAny(req.headers, viewerSecret);
    return post(http, std::move(req));
}

}  // namespace velkor
