#pragma once
// Request handlers, one file per resource: clients (handlers_clients.cpp), sessions
// (handlers_sessions.cpp), signals (handlers_signals.cpp), TURN, update information and health
// (handlers_service.cpp).
#include <string>

#include "broker_state.h"
#include "http_types.h"

namespace velkor::broker {

Response handleRegister(BrokerState& st, RequestContext& ctx);
Response handleHeartbeat(BrokerState& st, RequestContext& ctx);
Response handlePresence(BrokerState& st, RequestContext& ctx, const std::string& clientId);

Response handleCreateSession(BrokerState& st, RequestContext& ctx);
Response handleListSessions(BrokerState& st, RequestContext& ctx);
Response handleGetSession(BrokerState& st, RequestContext& ctx, const std::string& sid);
Response handleAccept(BrokerState& st, RequestContext& ctx, const std::string& sid);
Response handleReject(BrokerState& st, RequestContext& ctx, const std::string& sid);
Response handleFinish(BrokerState& st, RequestContext& ctx, const std::string& sid);

awaitable<Response> handleGetSignals(BrokerState& st, RequestContext& ctx, std::string sid);
Response handlePostSignal(BrokerState& st, RequestContext& ctx, const std::string& sid);

Response handleTurn(BrokerState& st, RequestContext& ctx);
Response handleUpdateInfo(BrokerState& st, RequestContext& ctx);
Response handleUpdateFile(BrokerState& st, RequestContext& ctx);
Response handleHealth(BrokerState& st, RequestContext& ctx);

}  // namespace velkor::broker
