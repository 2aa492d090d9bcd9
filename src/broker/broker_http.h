#pragma once
// Shared pieces of the broker calls: URLs, credential headers, JSON field readers.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "broker/http_client.h"
#include "core/error.h"

namespace velkor::brokerhttp {

// Base URL with every trailing "/" removed, then `path` (IDs inserted by the caller as they are).
std::string url(std::string_view base, std::string_view path);
// A query built like a URL encoder: keys in alphabetical order, values escaped ("a b" -> "a+b").
std::string encodeQuery(std::vector<std::pair<std::string, std::string>> params);
std::string queryEscape(std::string_view s);
// An ID as one path segment: IDs made of letters, digits, "-", "_", "." and "~" stay as they
// are; anything else is percent-encoded so an ID can never change the path it goes into.
std::string pathSegment(std::string_view id);

// The kind of a failure answered with HTTP `status`: 404 not found, 401 and 403 unauthorized,
// 408 and 504 timeout, anything else other.
inline ErrorKind kindOfStatus(int status) {
    switch (status) {
        case 404: return ErrorKind::notFound;
        case 401:
        case 403: return ErrorKind::unauthorized;
        case 408:
        case 504: return ErrorKind::timeout;
        default: return ErrorKind::other;
    }
}
// A call's failure for an answer other than 200, of the status's kind.
inline Error statusError(int status, std::string text) { return Error(kindOfStatus(status), std::move(text)); }

inline HttpHeader jsonContentType() { return {"Content-Type", "application/json"}; }
// X-Client-ID and X-Client-Secret, both always.
void addClientCredentials(std::vector<HttpHeader>& h, const std::string& id, const std::string& secret);
// Each of X-Client-ID, X-Client-Secret only when its value is non-empty.
void addNonEmptyClientCredentials(std::vector<HttpHeader>& h, const std::string& id, const std::string& secret);
// X-Client-Secret only when non-empty (next to an identity header the call already sends).
void addSecretIfAny(std::vector<HttpHeader>& h, const std::string& secret);
// X-Client-ID and X-Client-Secret when the secret is non-empty; nothing otherwise.
void addClientCredentialsIfSecret(std::vector<HttpHeader>& h, const std::string& id, const std::string& secret);

// Parses a body that must be a JSON object ("decode response" style errors are the caller's).
Result<nlohmann::json> parseObject(std::string_view body);

// Field readers with the decoding rules of our records: an absent or null key keeps the
// current value; a value of another kind is an error.
Status readString(const nlohmann::json& obj, const char* key, std::string& out);
Status readBool(const nlohmann::json& obj, const char* key, bool& out);
Status readInt64(const nlohmann::json& obj, const char* key, int64_t& out);
// An array of strings (null keeps the current value).
Status readStringArray(const nlohmann::json& obj, const char* key, std::vector<std::string>& out);

}  // namespace velkor::brokerhttp
