/*
 * Finds a codec's RTP payload type by scanning the SDP line by line for the first a=rtpmap line
 * that contains the codec token and whose first field is a decimal number up to 127.
 */
#include "media/sdp_payload.h"

#include <optional>
#include <string>

#include "core/strings.h"

namespace velkor::media {
namespace {

std::optional<uint8_t> parsePayloadType(std::string_view field) {
    if (field.empty()) return std::nullopt;
    int v = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
        // Stopping as soon as the value passes 127 keeps long digit strings from overflowing:
        // "0128" is refused, and "007" gives 7.
        if (v > 127) return std::nullopt;
    }
    if (v > 127) return std::nullopt;
    return uint8_t(v);
}

std::optional<uint8_t> scan(std::string_view sdp, std::string_view token) {
    constexpr std::string_view prefix = "a=rtpmap:";
    for (const auto& raw : split(sdp, "\n")) {
        std::string line = trim(raw);
        // The token may appear anywhere on the line. A line whose first field is not a valid
        // number is skipped, so a later matching line can still answer.
        if (!startsWith(line, prefix) || line.find(token) == std::string::npos) continue;
        std::string_view rest = std::string_view(line).substr(prefix.size());
        // First white-space separated field (leading white space skipped).
        size_t b = rest.find_first_not_of(" \t\r\v\f");
        if (b == std::string_view::npos) continue;
        size_t e = rest.find_first_of(" \t\r\v\f", b);
        if (auto pt = parsePayloadType(rest.substr(b, e == std::string_view::npos ? e : e - b))) return pt;
    }
    return std::nullopt;
}

}  // namespace

Result<uint8_t> findH264PTFromSDP(std::string_view sdp) {
    if (auto pt = scan(sdp, "H264/90000")) return *pt;
    return Error("H264 payload type not found in SDP");
}

Result<uint8_t> findOpusPTFromSDP(std::string_view sdp) {
    if (auto pt = scan(sdp, "opus/48000")) return *pt;
    return Error("Opus payload type not found in SDP");
}

}  // namespace velkor::media
