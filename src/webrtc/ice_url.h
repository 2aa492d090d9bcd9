#pragma once
// ICE server URLs as webrtcbin takes them. A browser-style "turn:host:port?transport=udp"
// with separate credentials becomes "turn://user:pass@host:port?transport=udp", the user and
// password percent-encoded (a REST username "expiry:id" holds a colon, a Base64 password may
// hold "/" and "+"; a raw "@" or "/" makes the server silently unusable).
#include <string>
#include <string_view>

#include "core/error.h"

namespace velkor::webrtc {

// Percent-encodes everything except the unreserved characters A-Z a-z 0-9 - . _ ~
std::string percentEncode(std::string_view s);

// "stun:host[:port]" -> "stun://host:port" (port 3478 when missing).
Result<std::string> stunServerUrl(std::string_view url);

// "turn:host[:port][?transport=udp|tcp]" or "turns:..." plus credentials ->
// "turn(s)://user:pass@host:port[?transport=...]". Port 3478 (turns: 5349) when missing.
Result<std::string> turnServerUrl(std::string_view url, std::string_view username, std::string_view credential);

}  // namespace velkor::webrtc
