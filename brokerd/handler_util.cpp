/*
 * Building blocks for the request handlers. Each helper reports failure through an empty optional
 * or false and writes the ready 4xx or 500 answer into the caller's `err`, so a handler can simply
 * `co_return err`.
 */
#include "handler_util.h"

#include <charconv>

#include "auth.h"
#include "core/strings.h"

namespace velkor::broker {

std::optional<nlohmann::json> jsonObjectBody(const RequestContext& ctx, bool allowEmpty, Response& err) {
    const std::string& body = ctx.request.body();
    // A body of only whitespace counts as empty.
    if (trim(body).empty()) {
        if (allowEmpty) return nlohmann::json::object();
        err = errorResponse(http::status::bad_request, "request body must be a JSON object");
        return std::nullopt;
    }
    // With exceptions turned off, bad JSON yields a discarded value instead of a throw. Valid JSON
    // that is not an object, such as "[1]", still gets a 400 below.
    auto doc = nlohmann::json::parse(body, nullptr, false);
    if (doc.is_discarded()) {
        err = errorResponse(http::status::bad_request, "request body is not valid JSON");
        return std::nullopt;
    }
    if (!doc.is_object()) {
        err = errorResponse(http::status::bad_request, "request body must be a JSON object");
        return std::nullopt;
    }
    return doc;
}

bool stringField(const nlohmann::json& obj, const char* name, std::string& out, Response& err, size_t maxLen) {
    auto it = obj.find(name);
    // An absent member and a JSON null both give an empty string and success.
    if (it == obj.end() || it->is_null()) {
        out.clear();
        return true;
    }
    if (!it->is_string()) {
        err = errorResponse(http::status::bad_request, std::string(name) + " must be a string");
        return false;
    }
    out = trim(it->get_ref<const std::string&>());
    // The length is checked after trimming, so " abc " counts as 3 bytes.
    if (out.size() > maxLen) {
        err = errorResponse(http::status::bad_request, std::string(name) + " is too long");
        return false;
    }
    return true;
}

awaitable<std::optional<Client>> authenticateCaller(BrokerState& st, RequestContext& ctx, Response& err) {
    std::optional<Client> c = co_await st.clients.authenticate(credentialsFrom(ctx.request));
    if (!c) {
        err = errorResponse(http::status::unauthorized, "invalid client credentials");
        co_return std::nullopt;
    }
    // callerId is set only for a proven caller.
    ctx.callerId = c->id;
    co_return c;
}

Response forbidden() { return errorResponse(http::status::forbidden, "not allowed for this client"); }

Response internalError(std::string_view what, const Error& e) {
    serverLog(std::string(what) + ": " + e.text());
    return errorResponse(http::status::internal_server_error, "internal error");
}

// The caller and the ID are taken by value, so the coroutine frame holds its own copies while it
// is suspended. A match on the same ID needs no storage lookup. An unknown clientId answers false.
awaitable<bool> speaksFor(BrokerState& st, Client caller, std::string clientId) {
    if (caller.id == clientId) co_return true;
    std::optional<Client> other = co_await st.clients.find(clientId);
    co_return other && baseMachineId(other->machineId) == baseMachineId(caller.machineId);
}

std::optional<int64_t> queryInt(const RequestContext& ctx, const char* name, int64_t fallback, int64_t min, int64_t max,
                                Response& err) {
    auto it = ctx.query.find(name);
    if (it == ctx.query.end()) return fallback;
    const std::string& text = it->second;
    int64_t v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Empty text is tested explicitly. A leading '+', trailing text and overflow all fail. With
    // min 1 and max 100, "0" answers "must be a whole number from 1 to 100", prefixed by the
    // parameter name.
    if (text.empty() || ec != std::errc() || p != text.data() + text.size() || v < min || v > max) {
        err = errorResponse(http::status::bad_request,
                            std::string(name) + " must be a whole number from " + std::to_string(min) + " to " +
                                std::to_string(max));
        return std::nullopt;
    }
    return v;
}

}  // namespace velkor::broker
