#pragma once
// Typed payloads of the signalling messages between viewer and agent, with the tolerance
// rules of their readers. Encoders answer JSON values for postSignal*; decoders take the
// payload text of a signalObj.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace velkor {

namespace signal_type {
inline constexpr const char* offer = "offer";
inline constexpr const char* answer = "answer";
inline constexpr const char* ice = "ice";
inline constexpr const char* codec = "codec";
inline constexpr const char* quality = "quality";
inline constexpr const char* cursor = "cursor";
inline constexpr const char* audio = "audio";
inline constexpr const char* display = "display";
inline constexpr const char* auth = "auth";
inline constexpr const char* viewerProfile = "viewer_profile";
inline constexpr const char* authRequired = "auth_required";
inline constexpr const char* codecActive = "codec_active";
inline constexpr const char* displays = "displays";
inline constexpr const char* sysinfo = "sysinfo";
}  // namespace signal_type

// "offer" and "answer": {"sdp", "type"}.
struct sessionDescription {
    std::string type;
    std::string sdp;
};
nlohmann::json encodeSessionDescription(const sessionDescription& d);
Result<sessionDescription> decodeSessionDescription(std::string_view payload);

// "ice": the standard candidate-initialisation object; absent members are sent as null.
struct iceCandidateInit {
    std::string candidate;
    std::optional<std::string> sdpMid;
    std::optional<uint16_t> sdpMLineIndex;
    std::optional<std::string> usernameFragment;
};
nlohmann::json encodeIceCandidate(const iceCandidateInit& c);
Result<iceCandidateInit> decodeIceCandidate(std::string_view payload);

// "codec", "quality", "cursor", "audio": {"value": text}.
nlohmann::json encodeValuePayload(std::string_view value);
// The payload as an object whose values are all strings (null counts as ""); nullopt when it
// is anything else, in which case the message is ignored.
std::optional<std::map<std::string, std::string>> decodeStringObject(std::string_view payload);
// `value` of a settings payload ("" when absent); nullopt when the payload is ignored.
std::optional<std::string> decodeSettingValue(std::string_view payload);
// "cursor": trimmed, lower-cased "off", "0", "false" or "hide" hide the pointer.
bool cursorValueHides(std::string_view value);
// "audio": trimmed, lower-cased "off", "0", "false" or "mute" turn audio off.
bool audioValueMutes(std::string_view value);

// "display": a numeric `index` (cut toward zero) and a boolean `all`, each taken only when of
// that kind. nullopt when the payload is not an object.
struct displayChoice {
    std::optional<int> index;
    std::optional<bool> all;
};
std::optional<displayChoice> decodeDisplayChoice(std::string_view payload);
nlohmann::json encodeDisplayChoice(int index, bool all);

// "auth": {"password"}.
nlohmann::json encodeAuth(std::string_view password);
Result<std::string> decodeAuthPassword(std::string_view payload);

// "viewer_profile" (profileInfo): empty fields are left out unless allKeys.
struct profileInfo {
    std::string agentID;
    std::string firstName;
    std::string lastName;
    std::string middleName;
    std::string nickname;
    std::string avatar;
    bool empty() const {
        return agentID.empty() && firstName.empty() && lastName.empty() && middleName.empty() && nickname.empty() &&
               avatar.empty();
    }
    bool operator==(const profileInfo&) const = default;
};
nlohmann::json encodeProfileInfo(const profileInfo& p, bool allKeys = false);
// Decodes over `into`: fields the payload carries overwrite, others stay.
Status decodeProfileInfo(std::string_view payload, profileInfo& into);

// "auth_required": {"required": true}.
nlohmann::json encodeAuthRequired();

// "codec_active": {"value"} with optional "requested" and "error".
struct codecActive {
    std::string value;
    std::optional<std::string> requested;
    std::optional<std::string> error;
};
nlohmann::json encodeCodecActive(const codecActive& c);
Result<codecActive> decodeCodecActive(std::string_view payload);

// "displays": {"all", "count", "selected"}.
struct displaysState {
    int count = 0;
    int selected = 0;
    bool all = false;
    bool operator==(const displaysState&) const = default;
};
nlohmann::json encodeDisplays(const displaysState& d);
Result<displaysState> decodeDisplays(std::string_view payload);

// "sysinfo": all strings; "shot" and "shot_mime" only when a thumbnail exists.
struct sysinfoPayload {
    std::string agentID, os, cpu, ram, ip, type, shot, shotMime;
    bool operator==(const sysinfoPayload&) const = default;
};
nlohmann::json encodeSysinfo(const sysinfoPayload& s);
Result<sysinfoPayload> decodeSysinfo(std::string_view payload);

}  // namespace velkor
