/*
 * Declares the request handlers' entry points. Those that await storage or rate limiters are
 * coroutines returning awaitable<Response>. The update and health handlers return a Response
 * directly, without suspending. ID parameters are passed by value, so a suspended coroutine keeps
 * its own copy.
 */
#pragma once
// Request handlers, one file per resource: clients (handlers_clients.cpp), sessions
// (handlers_sessions.cpp), signals (handlers_signals.cpp), TURN, update information and health
// (handlers_service.cpp).
#include <string>

#include "broker_state.h"
#include "http_types.h"

namespace velkor::broker {

awaitable<Response> handleRegister(BrokerState& st, RequestContext& ctx);
awaitable<Response> handleHeartbeat(BrokerState& st, RequestContext& ctx);
// clientId comes from the request path and is trimmed by the handler.
awaitable<Response> handlePresence(BrokerState& st, RequestContext& ctx, std::string clientId);

awaitable<Response> handleCreateSession(BrokerState& st, RequestContext& ctx);
awaitable<Response> handleListSessions(BrokerState& st, RequestContext& ctx);
awaitable<Response> handleGetSession(BrokerState& st, RequestContext& ctx, std::string sid);
awaitable<Response> handleAccept(BrokerState& st, RequestContext& ctx, std::string sid);
awaitable<Response> handleReject(BrokerState& st, RequestContext& ctx, std::string sid);
awaitable<Response> handleFinish(BrokerState& st, RequestContext& ctx, std::string sid);

awaitable<Response> handleGetSignals(BrokerState& st, RequestContext& ctx, std::string sid);
awaitable<Response> handlePostSignal(BrokerState& st, RequestContext& ctx, std::string sid);

awaitable<Response> handleTurn(BrokerState& st, RequestContext& ctx);
// These three run to completion on the calling thread.
Response handleUpdateInfo(BrokerState& st, RequestContext& ctx);
Response handleUpdateFile(BrokerState& st, RequestContext& ctx);
Response handleHealth(BrokerState& st, RequestContext& ctx);

}  // namespace velkor::broker
