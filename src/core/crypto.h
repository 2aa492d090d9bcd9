#pragma once
// OpenSSL-backed primitives. Digests are returned as raw bytes in a std::string;
// use hexEncode for the printable form.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"

namespace velkor {

// Bytes from the cryptographically secure random source.
Result<std::string> randomBytes(size_t n);
// n random bytes as 2n lower-case hex digits.
Result<std::string> randomHex(size_t nBytes);
std::string sha256(std::string_view data);
std::string md5(std::string_view data);
std::string hmacSha256(std::string_view key, std::string_view data);
std::string hmacSha1(std::string_view key, std::string_view data);
std::string pbkdf2Sha256(std::string_view password, std::string_view salt, int iterations, size_t keyLen);
// Constant-time comparison of two equal-length byte strings (false when lengths differ).
bool constantTimeEqual(std::string_view a, std::string_view b);
// AES-256-GCM: output is nonce(12) || ciphertext || tag(16). key must be 32 bytes.
Result<std::string> aes256GcmSeal(std::string_view key, std::string_view plain);
Result<std::string> aes256GcmOpen(std::string_view key, std::string_view sealed);

}  // namespace velkor
