/*
 * Salts and hashes access passwords with PBKDF2-SHA256 and compares stored hashes in constant
 * time.
 */
#include "agent/access_password.h"

#include "core/crypto.h"
#include "core/encoding.h"

namespace velkor {

Result<std::string> generatePasswordSalt() {
    auto salt = randomHex(16);
    if (!salt.ok()) return wrap("generate password salt", salt.error());
    return salt;
}

std::string derivePasswordHash(std::string_view pwd, std::string_view salt) {
    // An empty password gives an empty string, not a derived hash.
    if (pwd.empty()) return {};
    return hexEncode(pbkdf2Sha256(pwd, salt, kPasswordHashIterations, 32));
}

bool passwordHashesEqual(std::string_view a, std::string_view b) { return constantTimeEqual(a, b); }

}  // namespace velkor
