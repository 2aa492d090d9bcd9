#pragma once
// Standard Base64 with padding (RFC 4648 section 4) and lower-case hex.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace velkor {

std::string base64Encode(std::span<const uint8_t> data);
std::string base64Encode(std::string_view data);
// Strict decoding: padding required, no white space; errors name the offending position.
Result<std::string> base64Decode(std::string_view text);
std::string hexEncode(std::span<const uint8_t> data);
std::string hexEncode(std::string_view data);
Result<std::string> hexDecode(std::string_view text);

inline std::span<const uint8_t> bytesOf(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace velkor
