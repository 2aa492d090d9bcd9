#pragma once
// Decoding of the viewer's signal payloads as the agent session reads them.
#include <optional>
#include <string>
#include <string_view>

#include "agent/session_ports.h"
#include "core/error.h"

namespace velkor {

struct SessionDescriptionInit {
    std::string type;
    std::string sdp;
};

// The standard session-description object; an error when the text is not such an object.
Result<SessionDescriptionInit> decodeSessionDescription(std::string_view payload);
// The standard candidate-initialisation object.
Result<IceCandidateInit> decodeIceCandidate(std::string_view payload);
nlohmann::json encodeIceCandidate(const IceCandidateInit& c);
// `value` of a settings payload that is an object whose values are all strings; nullopt when
// the payload is not such an object or has no `value`.
std::optional<std::string> settingsValue(std::string_view payload);

struct DisplayChoice {
    std::optional<bool> all;
    std::optional<int> index;  // fraction cut toward zero
};
// nullopt when the payload is not a JSON object.
std::optional<DisplayChoice> decodeDisplayChoice(std::string_view payload);

}  // namespace velkor
