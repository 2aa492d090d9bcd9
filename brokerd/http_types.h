#pragma once
// Requests and answers as the handlers see them.
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "asio.h"
#include "request_target.h"
#include "stream_body.h"

namespace velkor::broker {

using Request = http::request<http::string_body>;

struct Response {
    http::status status = http::status::ok;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    // When set, the body is this file, sent as it is (GET of the update file).
    std::filesystem::path file;
    // When set, the body is produced by this source while it is written (signal pages).
    std::shared_ptr<BodySource> stream;
};

// {"...json..."} with status 200 unless told otherwise.
Response jsonResponse(const nlohmann::ordered_json& body, http::status status = http::status::ok);
// A failure: the status and {"error": message}.
Response errorResponse(http::status status, std::string_view message);

// What a handler gets besides the request.
struct RequestContext {
    const Request& request;
    std::string remoteAddress;
    std::string path;                                // target without the query
    std::map<std::string, std::string> query;        // decoded; the last of repeated keys wins
    bool tls = false;
    std::string callerId;                            // set once credentials were checked (access log)
};


}  // namespace velkor::broker
