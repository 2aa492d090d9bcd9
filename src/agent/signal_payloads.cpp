/*
 * Turns the viewer's JSON signal payloads into typed values, and candidates back into JSON. Each
 * decoder first requires a JSON object via parseObject, then reads fields with type checks;
 * optional strings treat an absent key and null alike. Session descriptions and candidates fail
 * with an error naming the bad field, while settings and display choices answer nullopt instead.
 * Encoding always writes all four candidate keys, with null for unset optionals.
 */
#include "agent/signal_payloads.h"

#include <cmath>
#include <limits>

namespace velkor {
namespace {
using json = nlohmann::json;

Result<json> parseObject(std::string_view payload) {
    // Parsing with exceptions disabled yields a discarded value on bad text instead of throwing.
    json j = json::parse(payload, nullptr, false);
    if (j.is_discarded()) return Error("invalid JSON");
    if (!j.is_object()) return Error("not a JSON object");
    return j;
}

// A string field that may be absent or null; an error for any other kind.
Status optString(const json& j, const char* key, std::optional<std::string>& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return {};
    if (!it->is_string()) return Error(std::string("field ") + key + " is not a string");
    out = it->get<std::string>();
    return {};
}
}  // namespace

Result<SessionDescriptionInit> decodeSessionDescription(std::string_view payload) {
    auto j = parseObject(payload);
    if (!j) return j.error();
    std::optional<std::string> type, sdp;
    if (auto s = optString(*j, "type", type); !s) return s.error();
    if (auto s = optString(*j, "sdp", sdp); !s) return s.error();
    static const char* known[] = {"offer", "pranswer", "answer", "rollback"};
    bool ok = false;
    // The type must be one of the four names. An absent type also fails, with an empty name in the
    // message: {"sdp":"v=0"} gives "unknown session description type ".
    for (auto k : known) ok = ok || (type && *type == k);
    if (!ok) return Error("unknown session description type " + type.value_or(""));
    return SessionDescriptionInit{*type, sdp.value_or("")};
}

Result<IceCandidateInit> decodeIceCandidate(std::string_view payload) {
    auto j = parseObject(payload);
    if (!j) return j.error();
    IceCandidateInit c;
    std::optional<std::string> cand;
    if (auto s = optString(*j, "candidate", cand); !s) return s.error();
    c.candidate = cand.value_or("");
    if (auto s = optString(*j, "sdpMid", c.sdpMid); !s) return s.error();
    if (auto s = optString(*j, "usernameFragment", c.usernameFragment); !s) return s.error();
    auto it = j->find("sdpMLineIndex");
    if (it != j->end() && !it->is_null()) {
        // Only integers in 0..65535 are kept, so -1 or 70000 is an error and 1.5 fails the integer
        // check.
        if (!it->is_number_integer() && !it->is_number_unsigned()) return Error("field sdpMLineIndex is not an integer");
        auto v = it->get<int64_t>();
        if (v < 0 || v > 65535) return Error("field sdpMLineIndex out of range");
        c.sdpMLineIndex = int(v);
    }
    return c;
}

nlohmann::json encodeIceCandidate(const IceCandidateInit& c) {
    json j;
    j["candidate"] = c.candidate;
    j["sdpMid"] = c.sdpMid ? json(*c.sdpMid) : json(nullptr);
    j["sdpMLineIndex"] = c.sdpMLineIndex ? json(*c.sdpMLineIndex) : json(nullptr);
    j["usernameFragment"] = c.usernameFragment ? json(*c.usernameFragment) : json(nullptr);
    return j;
}

std::optional<std::string> settingsValue(std::string_view payload) {
    auto j = parseObject(payload);
    if (!j) return std::nullopt;
    // Every value must be a string, so {"value":"high","n":1} answers nullopt. An all-string
    // object without "value" answers an empty string rather than nullopt.
    for (auto& [k, v] : j->items())
        if (!v.is_string()) return std::nullopt;
    auto it = j->find("value");
    if (it == j->end()) return std::string();
    return it->get<std::string>();
}

std::optional<DisplayChoice> decodeDisplayChoice(std::string_view payload) {
    auto j = parseObject(payload);
    if (!j) return std::nullopt;
    DisplayChoice d;
    // A field of the wrong type is ignored and stays unset. The index is truncated: 2.7 gives 2,
    // -0.5 gives 0, and 1e12 gives -1.
    if (auto it = j->find("all"); it != j->end() && it->is_boolean()) d.all = it->get<bool>();
    if (auto it = j->find("index"); it != j->end() && it->is_number()) {
        double v = std::trunc(it->get<double>());
        if (v >= double(std::numeric_limits<int>::min()) && v <= double(std::numeric_limits<int>::max()))
            d.index = int(v);
        else
            d.index = -1;  // out of any display list
    }
    return d;
}

}  // namespace velkor
