#pragma once
// The broker's records as the clients read them (keys in wire order).
#include <nlohmann/json.hpp>

#include "model.h"

namespace velkor::broker {

// RFC 3339 in the server's local zone with whole seconds; "" for an unset time.
std::string formatTime(int64_t ms);

// clientInfo: id, role, display_name, machine_id, created_at, last_seen, online.
nlohmann::ordered_json clientInfoJson(const Client& c, int64_t now);
// What anyone may learn about a client: id, role, display_name, last_seen, online.
nlohmann::ordered_json presenceJson(const Client& c, int64_t now);
nlohmann::ordered_json sessionJson(const Session& s);
nlohmann::ordered_json signalJson(const Signal& s);

}  // namespace velkor::broker
