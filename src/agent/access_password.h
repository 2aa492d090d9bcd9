#pragma once
// The machine's access password: an operator who proves it is accepted without asking the local
// user. Only a salted PBKDF2 hash is kept; the password itself is never stored.
//
//   salt: 32 lower-case hex digits (16 random bytes), used as its 32 ASCII characters
//   hash: PBKDF2-HMAC-SHA256(password, salt text, 100000 iterations, 32 bytes) as 64 hex digits
#include <string>
#include <string_view>

#include "core/error.h"

namespace velkor {

inline constexpr int kPasswordHashIterations = 100000;

// A new salt from the secure random source.
Result<std::string> generatePasswordSalt();
// The hash of `pwd` (as given; callers trim) under `salt`; an empty password gives "".
std::string derivePasswordHash(std::string_view pwd, std::string_view salt);
// Whether two hashes are equal: equal length and every byte compared, whatever the first
// difference, so the time taken does not tell how much of a guess was right.
bool passwordHashesEqual(std::string_view a, std::string_view b);

}  // namespace velkor
