/*
 * Builds the handlers' JSON answers; errorResponse wraps a message as {"error": message}.
 */
#include "http_types.h"

namespace velkor::broker {

Response jsonResponse(const nlohmann::ordered_json& body, http::status status) {
    Response r;
    r.status = status;
    // Writes compact JSON, and invalid UTF-8 is replaced instead of throwing.
    r.body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return r;
}

Response errorResponse(http::status status, std::string_view message) {
    nlohmann::ordered_json body;
    body["error"] = message;
    return jsonResponse(body, status);
}

}  // namespace velkor::broker
