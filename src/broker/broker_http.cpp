/*
 * Builds broker URLs, escapes query and path parts, adds client credential headers, and reads
 * typed JSON fields. Query strings come out deterministic: keys are sorted and every byte outside
 * the unreserved set is escaped. The field readers share one rule: an absent or null key leaves
 * the caller's value untouched, and a value of the wrong JSON kind becomes an error naming the
 * key, the wanted kind and the kind found. Callers decode a body with parseObject first and then
 * apply the readers to the resulting object.
 */
#include "broker/broker_http.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/strings.h"

namespace velkor::brokerhttp {

std::string url(std::string_view base, std::string_view path) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return std::string(base) + std::string(path);
}

std::string queryEscape(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        // Unreserved bytes pass through and a space becomes '+'. Every other byte becomes '%' plus
        // two uppercase hex digits from its high and low nibbles, e.g. '/' (0x2F) gives "%2F" and
        // 'é' in UTF-8 gives "%C3%A9".
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// "." and ".." are escaped as well: URL handling anywhere on the way (libcurl included) would
// otherwise resolve them as dot segments and address another endpoint.
std::string pathSegment(std::string_view id) {
    if (id == ".") return "%2E";
    if (id == "..") return "%2E%2E";
    return urlEncode(id);
}

std::string encodeQuery(std::vector<std::pair<std::string, std::string>> params) {
    // The stable sort keeps repeated keys in their given order. The vector is taken by value, so
    // the caller's order is unchanged.
    std::stable_sort(params.begin(), params.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    for (const auto& [k, v] : params) {
        if (!out.empty()) out += '&';
        out += queryEscape(k) + "=" + queryEscape(v);
    }
    return out;
}

void addClientCredentials(std::vector<HttpHeader>& h, const std::string& id, const std::string& secret) {
    h.push_back({"X-Client-ID", id});
    h.push_back({"X-Client-Secret", secret});
}

void addNonEmptyClientCredentials(std::vector<HttpHeader>& h, const std::string& id, const std::string& secret) {
    if (!id.empty()) h.push_back({"X-Client-ID", id});
    if (!secret.empty()) h.push_back({"X-Client-Secret", secret});
}

void addSecretIfAny(std::vector<HttpHeader>& h, const std::string& secret) {
    if (!secret.empty()) h.push_back({"X-Client-Secret", secret});
}

// Without a secret, no X-Client-ID is sent either, even when `id` is set.
void addClientCredentialsIfSecret(std::vector<HttpHeader>& h, const std::string& id, const std::string& secret) {
    if (secret.empty()) return;
    h.push_back({"X-Client-ID", id});
    h.push_back({"X-Client-Secret", secret});
}

Result<nlohmann::json> parseObject(std::string_view body) {
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_discarded()) return Error("invalid JSON");
    // A body that is literally null counts as an empty object, so every reader applied to it keeps
    // its defaults.
    if (j.is_null()) return nlohmann::json::object();
    if (!j.is_object()) return Error(std::string("expected a JSON object, got ") + j.type_name());
    return j;
}

namespace {
Error kindError(const char* key, const char* want, const nlohmann::json& v) {
    return Error(std::string("field ") + key + ": expected " + want + ", got " + v.type_name());
}
}  // namespace

Status readString(const nlohmann::json& obj, const char* key, std::string& out) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return {};
    if (!it->is_string()) return kindError(key, "string", *it);
    out = it->get<std::string>();
    return {};
}

Status readBool(const nlohmann::json& obj, const char* key, bool& out) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return {};
    if (!it->is_boolean()) return kindError(key, "boolean", *it);
    out = it->get<bool>();
    return {};
}

Status readInt64(const nlohmann::json& obj, const char* key, int64_t& out) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return {};
    if (it->is_number_integer()) {
        out = it->get<int64_t>();
        return {};
    }
    if (it->is_number_float()) {
        double d = it->get<double>();
        // Whole floats such as 3.0 are accepted. The bound keeps the cast inside int64's range
        // (about 9.22e18), so 1e19 or 2.5 falls through to the kind error.
        if (std::trunc(d) == d && std::fabs(d) < 9.2e18) {
            out = static_cast<int64_t>(d);
            return {};
        }
    }
    return kindError(key, "integer", *it);
}

Status readStringArray(const nlohmann::json& obj, const char* key, std::vector<std::string>& out) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return {};
    if (!it->is_array()) return kindError(key, "array", *it);
    // Elements are collected into a local vector first, so a non-string element leaves `out`
    // unchanged.
    std::vector<std::string> v;
    for (const auto& e : *it) {
        if (!e.is_string()) return kindError(key, "array of strings", e);
        v.push_back(e.get<std::string>());
    }
    out = std::move(v);
    return {};
}

}  // namespace velkor::brokerhttp
