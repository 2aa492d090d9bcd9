/*
 * Implements each broker call as one request through the caller's HttpClient: it builds a JSON
 * body or headers, checks for status 200, then decodes the answer with the shared field readers.
 * Agent and viewer registration share one request builder and one decoder; the viewer result keeps
 * only the ID and secret fields. Failures come back as errors with call-specific wording. Two
 * calls do not: fetchClientOnline turns every failure into false, and fetchUpdateInfo records
 * which step failed in its outcome instead.
 */
#include "broker/client_api.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "broker/broker_http.h"
#include "core/log.h"
#include "core/strings.h"
#include "core/time.h"

namespace velkor {
namespace bh = brokerhttp;
namespace {

Status decodeClientInfo(const nlohmann::json& o, clientInfo& c) {
    // Maps each key to its field and reads them in order. The first kind error stops decoding,
    // leaving the fields read before it already written.
    const std::pair<const char*, std::string*> fields[] = {
        {"id", &c.id},           {"role", &c.role},            {"display_name", &c.displayName},
        {"machine_id", &c.machineID}, {"created_at", &c.createdAt}, {"last_seen", &c.lastSeen}};
    for (const auto& [key, field] : fields) {
        if (auto st = bh::readString(o, key, *field); !st.ok()) return st;
    }
    return bh::readBool(o, "online", c.online);
}

// registerClientResponse.
Status decodeRegistration(std::string_view body, registerClientResult& out) {
    auto j = bh::parseObject(body);
    if (!j.ok()) return j.error();
    // A missing or null "client" keeps the default clientInfo. Any non-object value fails the
    // decode.
    if (auto it = j->find("client"); it != j->end() && !it->is_null()) {
        if (!it->is_object()) return Error(std::string("field client: expected object, got ") + it->type_name());
        if (auto st = decodeClientInfo(*it, out.client); !st.ok()) return st;
    }
    if (auto st = bh::readString(*j, "client_secret", out.clientSecret); !st.ok()) return st;
    if (auto st = bh::readString(*j, "secret_issued_at", out.secretIssuedAt); !st.ok()) return st;
    // A "secret_present" value that is not a boolean fails the whole decode.
    bool present = false;
    if (auto st = bh::readBool(*j, "secret_present", present); !st.ok()) return st;
    // Trimming happens after decoding, so an absent secret stays empty and " abc \n" becomes
    // "abc".
    out.clientSecret = trim(out.clientSecret);
    out.secretIssuedAt = trim(out.secretIssuedAt);
    return {};
}

HttpRequest registrationRequest(const std::string& brokerURL, const char* role, const std::string& name,
                                const std::string& machineID) {
    // ordered_json sends the keys in the order written. The replace handler turns invalid UTF-8 in
    // a name into U+FFFD instead of throwing during dump.
    nlohmann::ordered_json body = {{"role", role}, {"display_name", name}, {"machine_id", machineID}};
    return HttpRequest{"POST", bh::url(brokerURL, "/api/v1/client/register"), {bh::jsonContentType()},
                       body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

}  // namespace

Result<registerClientResult> registerClient(const HttpClient& http, const std::string& brokerURL,
                                            const std::string& name, const std::string& machineID) {
    auto resp = http.send(registrationRequest(brokerURL, "agent", name, machineID));
    // The transport error is wrapped with "http post" here, whereas registerViewer passes it
    // through unwrapped.
    if (!resp.ok()) return Error("http post", resp.error());
    if (resp->status != 200) {
        // Any non-200 answer fails, with the raw body included in the text.
        return Error(fmt::format("register failed: status={} body={}", resp->status, resp->body));
    }
    registerClientResult out;
    if (auto st = decodeRegistration(resp->body, out); !st.ok()) return Error("decode response", st.error());
    return out;
}

Result<registerViewerResult> registerViewer(const HttpClient& http, const std::string& brokerURL,
                                            const std::string& name, const std::string& machineID) {
    auto resp = http.send(registrationRequest(brokerURL, "viewer", name, machineID));
    if (!resp.ok()) return resp.error();
    if (resp->status != 200) return Error(fmt::format("register viewer failed: {} {}", resp->status, resp->body));
    registerClientResult reg;
    if (auto st = decodeRegistration(resp->body, reg); !st.ok()) return st.error();
    // Only the ID and the trimmed secret fields are carried over from the shared decode.
    return registerViewerResult{reg.client.id, reg.clientSecret, reg.secretIssuedAt};
}

Status sendHeartbeat(const HttpClient& http, const std::string& brokerURL, const std::string& id,
                     const std::string& machineID, const std::string& secret) {
    nlohmann::ordered_json body = {{"id", id}, {"machine_id", machineID}};
    HttpRequest req{"POST", bh::url(brokerURL, "/api/v1/client/heartbeat"), {bh::jsonContentType()},
                    body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
    // X-Client-ID is sent even when empty; the secret header is added only when non-empty.
    req.headers.push_back({"X-Client-ID", id});
    bh::addSecretIfAny(req.headers, secret);
    auto resp = http.send(req);
    if (!resp.ok()) return Error("http do heartbeat", resp.error());
    if (resp->status != 200) {
        return Error(fmt::format("heartbeat failed: status={} body={}", resp->status, resp->body));
    }
    logf({}, "[{}] heartbeat OK (id={})", nowRfc3339Local(), id);
    return {};
}

bool fetchClientOnline(const HttpClient* http, const std::string& brokerURL, const std::string& clientID) {
    std::string id = trim(clientID);
    // The ID is trimmed first, so "  " counts as blank and no request is made.
    if (id.empty() || !http) return false;
    // pathSegment keeps the ID a single path segment even for "." or "..".
    auto resp = http->send({"GET", bh::url(brokerURL, "/api/v1/client/" + bh::pathSegment(id)), {}, std::nullopt});
    if (!resp.ok() || resp->status != 200) return false;
    auto j = bh::parseObject(resp->body);
    if (!j.ok()) return false;
    bool online = false;
    // A non-boolean "online" yields false. An absent one leaves `online` at false.
    if (!bh::readBool(*j, "online", online).ok()) return false;
    return online;
}

Result<turnResp> getTurn(const HttpClient& http, const std::string& brokerURL, const std::string& clientID,
                         const std::string& clientSecret) {
    HttpRequest req{"GET", bh::url(brokerURL, "/api/v1/turn"), {}, std::nullopt};
    bh::addClientCredentials(req.headers, clientID, clientSecret);
    auto resp = http.send(req);
    if (!resp.ok()) return resp.error();
    if (resp->status != 200) return Error(fmt::format("turn failed: {} {}", resp->status, trim(resp->body)));
    auto j = bh::parseObject(resp->body);
    if (!j.ok()) return j.error();
    turnResp t;
    // All four readers run when the list is built. The loop then returns the first failure in list
    // order.
    for (Status st : {bh::readStringArray(*j, "urls", t.urls), bh::readString(*j, "username", t.username),
                      bh::readString(*j, "credential", t.credential), bh::readInt64(*j, "ttl", t.ttl)}) {
        if (!st.ok()) return st.error();
    }
    // urls, username and credential must all be non-empty after decoding; ttl may stay 0.
    if (t.urls.empty() || t.username.empty() || t.credential.empty()) return Error("turn response invalid");
    return t;
}

updateCheckResult fetchUpdateInfo(const HttpClient& http, const std::string& brokerURL) {
    updateCheckResult r;
    auto resp = http.send({"GET", bh::url(brokerURL, "/api/v1/agent/update"), {}, std::nullopt});
    if (!resp.ok()) {
        r.outcome = updateCheckResult::Outcome::transport;
        r.error = resp.error();
        return r;
    }
    // The status is recorded for every answer, so callers can report it even when it was not 200.
    r.status = resp->status;
    if (resp->status != 200) {
        r.outcome = updateCheckResult::Outcome::status;
        return r;
    }
    auto j = bh::parseObject(resp->body);
    Status st = j.ok() ? Status{} : Status{j.error()};
    if (st.ok()) {
        // Every reader runs, and only the first failure in list order is kept as the decode error.
        for (Status s : {bh::readString(*j, "latest", r.info.latest), bh::readString(*j, "url", r.info.url),
                         bh::readString(*j, "sha256", r.info.sha256), bh::readString(*j, "notes", r.info.notes),
                         bh::readBool(*j, "mandatory", r.info.mandatory),
                         bh::readString(*j, "signature", r.info.signature)}) {
            if (!s.ok() && st.ok()) st = s;
        }
    }
    if (!st.ok()) {
        r.outcome = updateCheckResult::Outcome::decode;
        r.error = st.error();
        // On a decode failure, fields that were already read are cleared, so callers never see a
        // partial updateInfo.
        r.info = {};
    }
    return r;
}

}  // namespace velkor
