// Client registration, heartbeats and presence.
#include "auth.h"
#include "core/strings.h"
#include "handler_util.h"
#include "handlers.h"
#include "records_json.h"

namespace velkor::broker {

Response handleRegister(BrokerState& st, RequestContext& ctx) {
    Response err;
    auto body = jsonObjectBody(ctx, false, err);
    if (!body) return err;
    std::string role, displayName, machineId;
    if (!stringField(*body, "role", role, err, 16) || !stringField(*body, "display_name", displayName, err) ||
        !stringField(*body, "machine_id", machineId, err)) {
        return err;
    }
    role = toLower(role);
    if (role != "agent" && role != "viewer") {
        return errorResponse(http::status::bad_request, "role must be \"agent\" or \"viewer\"");
    }
    if (machineId.empty()) return errorResponse(http::status::bad_request, "machine_id is required");
    if (!st.registerLimiter.allow(ctx.remoteAddress)) {
        Response r = errorResponse(http::status::too_many_requests, "too many registrations, try again later");
        r.headers.emplace_back("Retry-After", std::to_string(st.registerLimiter.retryAfterSeconds(ctx.remoteAddress)));
        return r;
    }
    // A known client proves itself with its secret to change its display name.
    auto reg = st.clients.registerClient(role, displayName, machineId, credentialsFrom(ctx.request).secret);
    if (!reg) return internalError("register", reg.error());
    ctx.callerId = reg->client.id;
    nlohmann::ordered_json out;
    out["client"] = clientInfoJson(reg->client, nowMs());
    out["client_secret"] = reg->secret;
    out["secret_issued_at"] = formatTime(reg->client.secretIssuedAt);
    out["secret_present"] = true;
    return jsonResponse(out);
}

Response handleHeartbeat(BrokerState& st, RequestContext& ctx) {
    Response err;
    auto body = jsonObjectBody(ctx, true, err);
    if (!body) return err;
    std::string bodyId, machineId;
    if (!stringField(*body, "id", bodyId, err) || !stringField(*body, "machine_id", machineId, err)) return err;
    // An unknown ID answers 404 before anything else: the agent re-registers on "status=404".
    Credentials creds = credentialsFrom(ctx.request);
    if (creds.clientId.empty()) creds.clientId = bodyId;
    if (creds.clientId.empty()) return errorResponse(http::status::unauthorized, "invalid client credentials");
    auto known = st.clients.lookup(creds.clientId);
    if (!known) return internalError("heartbeat", known.error());
    if (!known.value()) return errorResponse(http::status::not_found, "client not found");
    const Client* caller = st.clients.authenticate(creds);
    if (!caller) return errorResponse(http::status::unauthorized, "invalid client credentials");
    ctx.callerId = caller->id;
    if (!bodyId.empty() && bodyId != caller->id) return forbidden();
    st.clients.touch(caller->id, nowMs());
    return jsonResponse({{"ok", true}});
}

Response handlePresence(BrokerState& st, RequestContext& ctx, const std::string& clientId) {
    // Limited per address so the six-digit ID space cannot be scanned quickly.
    if (!st.presenceLimiter.allow(ctx.remoteAddress)) {
        Response r = errorResponse(http::status::too_many_requests, "too many lookups, try again later");
        r.headers.emplace_back("Retry-After", std::to_string(st.presenceLimiter.retryAfterSeconds(ctx.remoteAddress)));
        return r;
    }
    const int64_t now = nowMs();
    const Client* c = st.clients.findWithPresence(trim(clientId), now);
    if (!c) return errorResponse(http::status::not_found, "client not found");
    return jsonResponse(presenceJson(*c, now));
}

}  // namespace velkor::broker
