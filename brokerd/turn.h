#pragma once
// TURN REST credentials for coturn's use-auth-secret mode: username "expiry:clientID" (expiry in
// Unix seconds), password Base64(HMAC-SHA1(shared secret, username)).
#include <cstdint>
#include <string>
#include <vector>

namespace velkor::broker {

struct TurnCredentials {
    std::vector<std::string> urls;
    std::string username;
    std::string credential;
    int64_t ttl = 0;  // seconds
};

TurnCredentials issueTurnCredentials(const std::string& sharedSecret, const std::vector<std::string>& urls,
                                     int64_t ttlSeconds, const std::string& clientId, int64_t nowUnixSeconds);

}  // namespace velkor::broker
