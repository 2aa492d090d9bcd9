#pragma once
// HTTP client over libcurl for the broker calls.
//
// - One overall time limit per request (connect + send + whole answer), set per client.
// - Safe for concurrent requests from many threads: each request takes an easy handle from a
//   small pool and returns it afterwards, so connections are reused between requests.
// - The answer body is read whole (or handed to a sink piece by piece). Nothing is retried; redirects are not followed.
// - HTTPS verifies the server certificate and host name. Only http and https URLs are served.
// - The first client makes the process ignore SIGPIPE (unless a handler is already installed).
// - A request ends within 100 ms of a stop of its token (HttpRequest::stop, else the calling
//   thread's stop scope, see core/cancel.h); its error then reads `<Method> "<url>": canceled`.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.h"

namespace velkor {

struct HttpHeader {
    std::string name;
    std::string value;  // an empty value is sent as an empty header, not left out
};

struct HttpRequest {
    std::string method = "GET";  // "GET" or "POST" (any other is sent as a custom method)
    std::string url;
    std::vector<HttpHeader> headers;
    // The request body. Without a Content-Type header in `headers`, none is sent.
    std::optional<std::string> body;
    // Ends the request when stopped. Without one, the calling thread's stop scope applies.
    std::stop_token stop;
    // When set, the answer's body goes here piece by piece (with the status) instead of into
    // HttpResponse::body; answering false ends the transfer with a write error.
    std::function<bool(int status, std::string_view piece)> bodySink;
};

struct HttpResponse {
    int status = 0;
    std::string body;
};

class HttpClient {
public:
    explicit HttpClient(std::chrono::milliseconds timeout);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Transport failures come back as `<Method> "<url>": <cause>`; any status is a response.
    Result<HttpResponse> send(const HttpRequest& req) const;
    std::chrono::milliseconds timeout() const { return timeout_; }

private:
    struct Pool;
    std::chrono::milliseconds timeout_;
    std::unique_ptr<Pool> pool_;
};

}  // namespace velkor
