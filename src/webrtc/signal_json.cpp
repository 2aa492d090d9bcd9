#include "webrtc/signal_json.h"

#include <nlohmann/json.hpp>

namespace velkor::webrtc {
namespace {

using nlohmann::json;

Result<json> parseObject(std::string_view text) {
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded()) return Error("not JSON");
    if (!j.is_object()) return Error("not a JSON object");
    return j;
}

// A string field that may be missing or null (answered as empty).
Result<std::string> optionalString(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::string();
    if (!it->is_string()) return Error(std::string(key) + ": not a string");
    return it->get<std::string>();
}

}  // namespace

std::string toJson(const SessionDescription& desc) { return json{{"sdp", desc.sdp}, {"type", desc.type}}.dump(); }

std::string toJson(const IceCandidate& c) {
    json j{{"candidate", c.candidate}};
    j["sdpMid"] = c.sdpMid.empty() ? json(nullptr) : json(c.sdpMid);
    j["sdpMLineIndex"] = c.sdpMLineIndex < 0 ? json(nullptr) : json(c.sdpMLineIndex);
    j["usernameFragment"] = c.usernameFragment.empty() ? json(nullptr) : json(c.usernameFragment);
    return j.dump();
}

Result<SessionDescription> descriptionFromJson(std::string_view text) {
    auto j = parseObject(text);
    if (!j) return j.error();
    auto type = optionalString(*j, "type");
    if (!type) return type.error();
    auto sdp = optionalString(*j, "sdp");
    if (!sdp) return sdp.error();
    return SessionDescription{*type, *sdp};
}

Result<IceCandidate> candidateFromJson(std::string_view text) {
    auto j = parseObject(text);
    if (!j) return j.error();
    IceCandidate c;
    auto cand = optionalString(*j, "candidate");
    if (!cand) return cand.error();
    c.candidate = *cand;
    auto mid = optionalString(*j, "sdpMid");
    if (!mid) return mid.error();
    c.sdpMid = *mid;
    auto ufrag = optionalString(*j, "usernameFragment");
    if (!ufrag) return ufrag.error();
    c.usernameFragment = *ufrag;
    if (auto it = j->find("sdpMLineIndex"); it != j->end() && !it->is_null()) {
        if (!it->is_number_integer() || it->get<long long>() < 0 || it->get<long long>() > 65535)
            return Error("sdpMLineIndex: not an m-line index");
        c.sdpMLineIndex = it->get<int>();
    }
    return c;
}

}  // namespace velkor::webrtc
