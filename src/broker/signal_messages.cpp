/*
 * Encodes and decodes the JSON payloads carried inside signals: session descriptions, ICE
 * candidates, setting values, display choices, passwords, profiles, codec state, display counts
 * and system info. Encoders build an nlohmann::json for the signal API to serialise. Most decoders
 * parse payload text through parsePayload and read typed fields with the brokerhttp read helpers,
 * returning Result or Status. decodeStringObject, decodeSettingValue and decodeDisplayChoice parse
 * for themselves, return an optional, and tolerate more. No state is shared between calls.
 */
#include "broker/signal_messages.h"

#include <cmath>
#include <limits>

#include "broker/broker_http.h"
#include "core/strings.h"

namespace velkor {
namespace bh = brokerhttp;
namespace {

Result<nlohmann::json> parsePayload(std::string_view payload) { return bh::parseObject(payload); }

// Reads the listed keys in order and stops at the first failure. Keys read before it have already
// been written, which is why decodeProfileInfo reads into a copy.
Status readStrings(const nlohmann::json& j, std::initializer_list<std::pair<const char*, std::string*>> fields) {
    for (const auto& [key, field] : fields) {
        if (auto st = bh::readString(j, key, *field); !st.ok()) return st;
    }
    return {};
}

// Trims and lower-cases the value before exact matching, so " OFF " matches "off". The words must
// be given in lower case to ever match.
bool isOneOf(std::string_view value, std::initializer_list<const char*> words) {
    std::string v = toLower(trim(value));
    for (const char* w : words) {
        if (v == w) return true;
    }
    return false;
}

}  // namespace

nlohmann::json encodeSessionDescription(const sessionDescription& d) { return {{"type", d.type}, {"sdp", d.sdp}}; }

Result<sessionDescription> decodeSessionDescription(std::string_view payload) {
    auto j = parsePayload(payload);
    if (!j.ok()) return j.error();
    sessionDescription d;
    if (auto st = readStrings(*j, {{"type", &d.type}, {"sdp", &d.sdp}}); !st.ok()) return st.error();
    return d;
}

// Absent optionals are written as explicit nulls, not left out, so every encoded candidate has all
// four keys.
nlohmann::json encodeIceCandidate(const iceCandidateInit& c) {
    nlohmann::json j = {{"candidate", c.candidate}};
    j["sdpMid"] = c.sdpMid ? nlohmann::json(*c.sdpMid) : nlohmann::json(nullptr);
    j["sdpMLineIndex"] = c.sdpMLineIndex ? nlohmann::json(*c.sdpMLineIndex) : nlohmann::json(nullptr);
    j["usernameFragment"] = c.usernameFragment ? nlohmann::json(*c.usernameFragment) : nlohmann::json(nullptr);
    return j;
}

Result<iceCandidateInit> decodeIceCandidate(std::string_view payload) {
    auto j = parsePayload(payload);
    if (!j.ok()) return j.error();
    iceCandidateInit c;
    if (auto st = bh::readString(*j, "candidate", c.candidate); !st.ok()) return st.error();
    // A missing or null key leaves the optional empty; any other non-string value fails the
    // decode.
    for (auto [key, field] : {std::pair{"sdpMid", &c.sdpMid}, std::pair{"usernameFragment", &c.usernameFragment}}) {
        auto it = j->find(key);
        if (it == j->end() || it->is_null()) continue;
        if (!it->is_string()) return Error(std::string("field ") + key + ": expected string");
        *field = it->get<std::string>();
    }
    if (auto it = j->find("sdpMLineIndex"); it != j->end() && !it->is_null()) {
        // Only non-negative integers pass is_number_unsigned: -1 and 1.0 are refused, 65535 is
        // accepted and 65536 is refused.
        if (!it->is_number_unsigned() || it->get<uint64_t>() > std::numeric_limits<uint16_t>::max()) {
            return Error("field sdpMLineIndex: expected a small non-negative integer");
        }
        c.sdpMLineIndex = static_cast<uint16_t>(it->get<uint64_t>());
    }
    return c;
}

nlohmann::json encodeValuePayload(std::string_view value) { return {{"value", std::string(value)}}; }

// Null values become "". Any non-string, non-null value, such as a number or a nested object,
// rejects the whole payload.
std::optional<std::map<std::string, std::string>> decodeStringObject(std::string_view payload) {
    auto j = nlohmann::json::parse(payload, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : j.items()) {
        if (v.is_null()) {
            out[k] = "";
        } else if (v.is_string()) {
            out[k] = v.get<std::string>();
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// nullopt only when the payload is not an object of strings and nulls. A missing or null "value"
// yields "".
std::optional<std::string> decodeSettingValue(std::string_view payload) {
    auto m = decodeStringObject(payload);
    if (!m) return std::nullopt;
    auto it = m->find("value");
    return it == m->end() ? std::string() : it->second;
}

bool cursorValueHides(std::string_view value) { return isOneOf(value, {"off", "0", "false", "hide"}); }

bool audioValueMutes(std::string_view value) { return isOneOf(value, {"off", "0", "false", "mute"}); }

std::optional<displayChoice> decodeDisplayChoice(std::string_view payload) {
    auto j = nlohmann::json::parse(payload, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    displayChoice d;
    // Keys of the wrong type are ignored and keep the displayChoice defaults instead of failing.
    if (auto it = j.find("all"); it != j.end() && it->is_boolean()) d.all = it->get<bool>();
    if (auto it = j.find("index"); it != j.end() && it->is_number()) {
        // Any number is truncated toward zero: 2.9 gives 2 and -1.5 gives -1.
        double v = std::trunc(it->get<double>());
        // Out-of-range numbers are clamped rather than converted with undefined behaviour.
        v = std::clamp(v, static_cast<double>(std::numeric_limits<int>::min()),
                       static_cast<double>(std::numeric_limits<int>::max()));
        d.index = static_cast<int>(v);
    }
    return d;
}

nlohmann::json encodeDisplayChoice(int index, bool all) { return {{"index", index}, {"all", all}}; }

nlohmann::json encodeAuth(std::string_view password) { return {{"password", std::string(password)}}; }

Result<std::string> decodeAuthPassword(std::string_view payload) {
    auto j = parsePayload(payload);
    if (!j.ok()) return j.error();
    std::string password;
    if (auto st = bh::readString(*j, "password", password); !st.ok()) return st.error();
    return password;
}

// With allKeys false, empty fields are left out; with true, all six keys are written, empty or
// not.
nlohmann::json encodeProfileInfo(const profileInfo& p, bool allKeys) {
    nlohmann::json j = nlohmann::json::object();
    const std::pair<const char*, const std::string*> fields[] = {
        {"agent_id", &p.agentID},        {"first_name", &p.firstName}, {"last_name", &p.lastName},
        {"middle_name", &p.middleName}, {"nickname", &p.nickname},    {"avatar", &p.avatar}};
    for (const auto& [key, field] : fields) {
        if (allKeys || !field->empty()) j[key] = *field;
    }
    return j;
}

Status decodeProfileInfo(std::string_view payload, profileInfo& into) {
    auto j = parsePayload(payload);
    if (!j.ok()) return j.error();
    // Decodes into a copy, so `into` changes only when every field reads.
    profileInfo p = into;
    if (auto st = readStrings(*j, {{"agent_id", &p.agentID},
                                   {"first_name", &p.firstName},
                                   {"last_name", &p.lastName},
                                   {"middle_name", &p.middleName},
                                   {"nickname", &p.nickname},
                                   {"avatar", &p.avatar}});
        !st.ok()) {
        return st;
    }
    into = std::move(p);
    return {};
}

nlohmann::json encodeAuthRequired() { return {{"required", true}}; }

// Optional keys are left out when absent, unlike the explicit nulls in encodeIceCandidate.
nlohmann::json encodeCodecActive(const codecActive& c) {
    nlohmann::json j = {{"value", c.value}};
    if (c.requested) j["requested"] = *c.requested;
    if (c.error) j["error"] = *c.error;
    return j;
}

Result<codecActive> decodeCodecActive(std::string_view payload) {
    auto j = parsePayload(payload);
    if (!j.ok()) return j.error();
    codecActive c;
    if (auto st = bh::readString(*j, "value", c.value); !st.ok()) return st.error();
    // Each key is read into a temporary first. The optional is set only when the key is present
    // and not null, so a present "" is kept as "".
    for (auto [key, field] : {std::pair{"requested", &c.requested}, std::pair{"error", &c.error}}) {
        std::string v;
        if (auto st = bh::readString(*j, key, v); !st.ok()) return st.error();
        if (j->contains(key) && !(*j)[key].is_null()) *field = v;
    }
    return c;
}

nlohmann::json encodeDisplays(const displaysState& d) {
    return {{"count", d.count}, {"selected", d.selected}, {"all", d.all}};
}

Result<displaysState> decodeDisplays(std::string_view payload) {
    auto j = parsePayload(payload);
    if (!j.ok()) return j.error();
    displaysState d;
    int64_t count = 0, selected = 0;
    if (auto st = bh::readInt64(*j, "count", count); !st.ok()) return st.error();
    if (auto st = bh::readInt64(*j, "selected", selected); !st.ok()) return st.error();
    if (auto st = bh::readBool(*j, "all", d.all); !st.ok()) return st.error();
    // Counts are read as int64 and clamped: a negative count becomes 0, and values beyond int
    // become INT_MAX. selected keeps its sign within int range.
    d.count = static_cast<int>(std::clamp<int64_t>(count, 0, std::numeric_limits<int>::max()));
    d.selected = static_cast<int>(std::clamp<int64_t>(selected, std::numeric_limits<int>::min(),
                                                      std::numeric_limits<int>::max()));
    return d;
}

nlohmann::json encodeSysinfo(const sysinfoPayload& s) {
    nlohmann::json j = {{"agent_id", s.agentID}, {"os", s.os}, {"cpu", s.cpu},
                        {"ram", s.ram},          {"ip", s.ip}, {"type", s.type}};
    // The shot keys are written only when there is a shot, and an empty MIME type defaults to
    // "image/jpeg".
    if (!s.shot.empty()) {
        j["shot"] = s.shot;
        j["shot_mime"] = s.shotMime.empty() ? std::string("image/jpeg") : s.shotMime;
    }
    return j;
}

Result<sysinfoPayload> decodeSysinfo(std::string_view payload) {
    auto j = parsePayload(payload);
    if (!j.ok()) return j.error();
    sysinfoPayload s;
    // All eight keys, including the shot keys the encoder may leave out, go through readString
    // into a fresh struct.
    if (auto st = readStrings(*j, {{"agent_id", &s.agentID},
                                   {"os", &s.os},
                                   {"cpu", &s.cpu},
                                   {"ram", &s.ram},
                                   {"ip", &s.ip},
                                   {"type", &s.type},
                                   {"shot", &s.shot},
                                   {"shot_mime", &s.shotMime}});
        !st.ok()) {
        return st.error();
    }
    return s;
}

}  // namespace velkor
