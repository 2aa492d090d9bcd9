#pragma once
// The broker's records. Times are milliseconds since the Unix epoch (0 = not set).
#include <cstdint>
#include <string>
#include <string_view>

namespace velkor::broker {

int64_t nowMs();

struct Client {
    std::string id;           // six decimal digits
    std::string role;         // "agent" or "viewer"
    std::string displayName;
    std::string machineId;
    std::string secretHash;   // hex SHA-256 of the client secret; the secret itself is never kept
    int64_t secretIssuedAt = 0;
    int64_t createdAt = 0;
    int64_t lastSeen = 0;
};

// A client counts as online while its last heartbeat is younger than this.
inline constexpr int64_t kOnlineWindowMs = 90'000;
inline bool isOnline(const Client& c, int64_t now) { return c.lastSeen > 0 && now - c.lastSeen < kOnlineWindowMs; }

// The part of a machine ID before the first ":" ("base:agent" and "base:viewer" share "base").
std::string_view baseMachineId(std::string_view machineId);

namespace status {
inline constexpr std::string_view kPending = "pending";
inline constexpr std::string_view kAccepted = "accepted";
inline constexpr std::string_view kRejected = "rejected";
inline constexpr std::string_view kFinished = "finished";
}  // namespace status

bool isKnownSessionStatus(std::string_view s);

struct Session {
    std::string id;  // 32 hex digits (128 random bits)
    std::string agentId;
    std::string viewerId;
    std::string status;        // pending -> accepted | rejected -> finished
    std::string reason;        // why it finished
    std::string rejectReason;  // why it was rejected
    int64_t createdAt = 0;
    int64_t updatedAt = 0;
    int64_t finishedAt = 0;

    // Signals flow only while the session is pending or accepted.
    bool open() const { return status == status::kPending || status == status::kAccepted; }
};

struct Signal {
    int64_t id = 0;  // increasing across the whole broker, so also within a session
    std::string sessionId;
    std::string senderRole;  // "agent" or "viewer", set from the caller's credentials
    std::string senderId;
    std::string type;
    std::string payload;  // JSON text carried as a string, returned unchanged
    int64_t createdAt = 0;
};

}  // namespace velkor::broker
