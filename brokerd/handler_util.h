#pragma once
// Shared steps of the request handlers: reading the JSON body, checking credentials, numbers
// from the query.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "broker_state.h"
#include "http_types.h"

namespace velkor::broker {

// The body as a JSON object. An empty body is an empty object when `allowEmpty`; anything else
// that is not a JSON object sets `err` to a 400 answer.
std::optional<nlohmann::json> jsonObjectBody(const RequestContext& ctx, bool allowEmpty, Response& err);

// Reads an optional string member, trimmed; false (with `err` set) when it is there but not a
// string or longer than `maxLen` bytes.
bool stringField(const nlohmann::json& obj, const char* name, std::string& out, Response& err, size_t maxLen = 256);

// The caller proven by the request's credentials, or none with `err` set to 401. The answer
// never says whether the ID or the secret was wrong. (`ctx` and `err` belong to the awaiting
// handler, which outlives the call.)
awaitable<std::optional<Client>> authenticateCaller(BrokerState& st, RequestContext& ctx, Response& err);

// 403 for an authenticated caller that may not do this.
Response forbidden();
// 500 for a storage failure; the cause goes to the server log, not to the client.
Response internalError(std::string_view what, const Error& e);

// Whether `caller` speaks for `clientId`: it is that client, or a client registered from the
// same base machine ID (the desktop's agent and viewer identities).
awaitable<bool> speaksFor(BrokerState& st, Client caller, std::string clientId);

// An integer query value: `fallback` when absent; nullopt (with `err` set) when not a number
// or outside [min, max].
std::optional<int64_t> queryInt(const RequestContext& ctx, const char* name, int64_t fallback, int64_t min, int64_t max,
                                Response& err);

}  // namespace velkor::broker
