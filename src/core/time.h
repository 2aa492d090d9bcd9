#pragma once
// RFC 3339 times with whole seconds: local with numeric offset ("2026-12-16T09:01:02+03:00"),
// UTC with "Z" ("2026-12-16T06:01:02Z").
#include <chrono>
#include <string>
#include <string_view>

#include "core/error.h"

namespace velkor {

using SystemTime = std::chrono::system_clock::time_point;

std::string rfc3339Local(SystemTime t);
std::string rfc3339Utc(SystemTime t);
inline std::string nowRfc3339Local() { return rfc3339Local(std::chrono::system_clock::now()); }
inline std::string nowRfc3339Utc() { return rfc3339Utc(std::chrono::system_clock::now()); }
// Accepts "Z" or a numeric offset and optional fractional seconds.
Result<SystemTime> parseRfc3339(std::string_view text);

}  // namespace velkor
