#pragma once
// A small HTTP/1.1 server on loopback for tests: records every request exactly as it arrived
// (method, target, headers, body bytes) and answers with what the test's handler returns.
// Keeps connections alive, so connection reuse by the client can be observed.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velkor::testing {

struct RecordedRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int connection = 0;  // which TCP connection carried it (1, 2, ...)

    // The value of a header (case-insensitive name); nullopt when absent.
    std::optional<std::string> header(const std::string& name) const;
};

struct FakeResponse {
    int status = 200;
    std::string body = "{}";
    int delayMs = 0;  // wait before answering
};

class FakeHttpServer {
public:
    using Handler = std::function<FakeResponse(const RecordedRequest&)>;

    explicit FakeHttpServer(Handler handler = {});
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    std::string baseUrl() const;  // "http://127.0.0.1:<port>"
    void setHandler(Handler h);
    std::vector<RecordedRequest> requests() const;
    RecordedRequest last() const;
    size_t count() const;
    void clear();

private:
    void acceptLoop(std::stop_token st);
    void serve(std::stop_token st, int fd, int connection);

    int listenFd_ = -1;
    int port_ = 0;
    mutable std::mutex mu_;
    Handler handler_;
    std::vector<RecordedRequest> requests_;
    int connections_ = 0;
    std::vector<std::jthread> workers_;
    std::jthread acceptor_;
};

}  // namespace velkor::testing
