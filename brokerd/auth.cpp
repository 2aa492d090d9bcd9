/*
 * Makes client secrets from 32 random bytes and stores them as hex SHA-256; a presented secret is
 * compared in constant time, and an empty secret or stored hash never matches.
 */
#include "auth.h"

#include "core/crypto.h"
#include "core/encoding.h"

namespace velkor::broker {

Result<std::string> newClientSecret() { return randomHex(32); }

std::string hashSecret(std::string_view secret) { return hexEncode(sha256(secret)); }

bool secretMatches(const Client& c, std::string_view secret) {
    if (secret.empty() || c.secretHash.empty()) return false;
    return constantTimeEqual(hashSecret(secret), c.secretHash);
}

}  // namespace velkor::broker
