#pragma once
// A plain blocking HTTP client for the broker tests (libcurl, one handle per request).
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velkor::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpResult {
    long status = 0;        // 0 when the request failed at the transport level
    std::string body;
    std::string error;      // transport error text
    std::map<std::string, std::string> headers;  // lower-case names
    // The body as JSON (discarded value when it is not JSON).
    nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

// `method` is GET, POST, PUT, DELETE...; the body is sent when non-empty (or when forceBody).
// `caFile` names the PEM certificate that HTTPS answers must chain to (empty: system store).
HttpResult httpRequest(const std::string& method, const std::string& url, const std::string& body = {},
                       const Headers& headers = {}, long timeoutMs = 30000, const std::string& caFile = {});

inline HttpResult httpGet(const std::string& url, const Headers& headers = {}, long timeoutMs = 30000) {
    return httpRequest("GET", url, {}, headers, timeoutMs);
}
inline HttpResult httpPost(const std::string& url, const std::string& body, const Headers& headers = {}) {
    Headers h = headers;
    if (!body.empty()) h.emplace_back("Content-Type", "application/json");
    return httpRequest("POST", url, body, h);
}

}  // namespace velkor::test
