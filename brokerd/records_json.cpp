/*
 * Turns clients, sessions and signals into ordered JSON objects whose keys come out in the order
 * written, with millisecond times turned into local RFC 3339 text by formatTime.
 */
#include "records_json.h"

#include <chrono>

#include "core/time.h"

namespace velkor::broker {

std::string formatTime(int64_t ms) {
    // Zero or negative milliseconds give "" instead of a time near the epoch.
    if (ms <= 0) return "";
    return rfc3339Local(SystemTime(std::chrono::milliseconds(ms)));
}

// online is computed by isOnline against the caller's `now`, not read from the record.
nlohmann::ordered_json clientInfoJson(const Client& c, int64_t now) {
    return {{"id", c.id},
            {"role", c.role},
            {"display_name", c.displayName},
            {"machine_id", c.machineId},
            {"created_at", formatTime(c.createdAt)},
            {"last_seen", formatTime(c.lastSeen)},
            {"online", isOnline(c, now)}};
}

// Leaves out machine_id and created_at, which only clientInfoJson includes.
nlohmann::ordered_json presenceJson(const Client& c, int64_t now) {
    return {{"id", c.id},
            {"role", c.role},
            {"display_name", c.displayName},
            {"last_seen", formatTime(c.lastSeen)},
            {"online", isOnline(c, now)}};
}

// Each time of 0, such as finished_at, comes out as "" through formatTime.
nlohmann::ordered_json sessionJson(const Session& s) {
    return {{"id", s.id},
            {"agent_id", s.agentId},
            {"viewer_id", s.viewerId},
            {"status", s.status},
            {"reason", s.reason},
            {"reject_reason", s.rejectReason},
            {"created_at", formatTime(s.createdAt)},
            {"updated_at", formatTime(s.updatedAt)},
            {"finished_at", formatTime(s.finishedAt)}};
}

nlohmann::ordered_json signalJson(const Signal& s) {
    return {{"id", s.id},
            {"session_id", s.sessionId},
            {"sender_role", s.senderRole},
            {"sender_id", s.senderId},
            {"type", s.type},
            {"payload", s.payload},
            {"created_at", formatTime(s.createdAt)}};
}

}  // namespace velkor::broker
