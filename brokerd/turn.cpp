/*
 * Builds TURN credentials whose username carries the expiry time and client ID, and whose password
 * is signed with the shared secret.
 */
#include "turn.h"

#include "core/crypto.h"
#include "core/encoding.h"

namespace velkor::broker {

TurnCredentials issueTurnCredentials(const std::string& sharedSecret, const std::vector<std::string>& urls,
                                     int64_t ttlSeconds, const std::string& clientId, int64_t nowUnixSeconds) {
    TurnCredentials t;
    t.urls = urls;
    t.ttl = ttlSeconds;
    // Example: now 1000 and ttl 600 give username "1600:" followed by the client ID.
    t.username = std::to_string(nowUnixSeconds + ttlSeconds) + ":" + clientId;
    t.credential = base64Encode(hmacSha1(sharedSecret, t.username));
    return t;
}

}  // namespace velkor::broker
