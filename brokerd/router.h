#pragma once
// Maps method and path to a handler. Unknown paths answer 404, known paths with another method
// 405; every answer is JSON.
#include "broker_state.h"
#include "http_types.h"

namespace velkor::broker {

awaitable<Response> route(BrokerState& st, RequestContext& ctx);

}  // namespace velkor::broker
