// TURN credentials, update information and the health check.
#include "handler_util.h"
#include "handlers.h"
#include "turn.h"

namespace velkor::broker {

awaitable<Response> handleTurn(BrokerState& st, RequestContext& ctx) {
    Response err;
    std::optional<Client> caller = co_await authenticateCaller(st, ctx, err);
    if (!caller) co_return err;
    // Authentication comes first, so an unauthenticated caller gets that error even when TURN is
    // not configured. Only then does a missing secret or URL list give 503.
    if (st.turnSecret.empty() || st.config.turnUrls.empty()) {
        co_return errorResponse(http::status::service_unavailable, "TURN is not configured on this broker");
    }
    // The time is passed in whole seconds (milliseconds divided by 1000), together with the
    // caller's id and the configured TTL. The result's fields are copied into the JSON in a fixed
    // order.
    auto t = issueTurnCredentials(st.turnSecret, st.config.turnUrls, st.config.turnTtlSeconds, caller->id, nowMs() / 1000);
    nlohmann::ordered_json out;
    out["urls"] = t.urls;
    out["username"] = t.username;
    out["credential"] = t.credential;
    out["ttl"] = t.ttl;
    co_return jsonResponse(out);
}

Response handleUpdateInfo(BrokerState& st, RequestContext& ctx) {
    if (!st.updates.configured()) return errorResponse(http::status::not_found, "no update information");
    std::string host(ctx.request[http::field::host]);
    std::string fileUrl = host.empty() ? std::string()
                                       : std::string(ctx.tls ? "https://" : "http://") + host + "/api/v1/agent/update/file";
    auto info = st.updates.current(fileUrl);
    if (!info) return internalError("update information", info.error());
    return jsonResponse(info.value());
}

Response handleUpdateFile(BrokerState& st, RequestContext&) {
    if (!st.updates.hasFile()) return errorResponse(http::status::not_found, "no update file");
    Response r;
    // Only the path is set here. The writer opens the file when sending, and turns a failure to
    // open it into a 404.
    r.file = st.updates.file();
    r.contentType = "application/octet-stream";
    return r;
}

// The caller is not authenticated; the answer reports st.clients.size() and the number of open
// sessions.
Response handleHealth(BrokerState& st, RequestContext&) {
    nlohmann::ordered_json out;
    out["status"] = "ok";
    out["clients"] = st.clients.size();
    out["open_sessions"] = st.sessions.openCount();
    return jsonResponse(out);
}

}  // namespace velkor::broker
