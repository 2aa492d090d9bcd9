#pragma once
// The HTTP/1.1 server: accepts connections (plain TCP or TLS), reads requests with size and
// time limits, hands them to the router and writes the answers, one coroutine per connection
// with keep-alive. Connections live on I/O threads of their own (each on a strand), where
// reading, parsing, writing and TLS cost their CPU; every request is handled on the broker's
// service thread, which owns the state, and its answer is written back on the I/O threads.
//
// Lifecycle: listen() starts accepting and the I/O threads; stopAccepting() closes the
// listening socket (from any thread); stop() ends the I/O threads (connections still open are
// dropped) and joins them; the destructor stops.
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "access_log.h"
#include "asio.h"
#include "broker_state.h"
#include "http_types.h"

namespace velkor::broker {

class HttpServer {
public:
    // `tls` is null for plain HTTP. `ioThreads` threads run `net` for the connections; `net`
    // outlives the service thread's io_context (a request being handled there holds its
    // connection).
    HttpServer(asio::io_context& net, BrokerState& state, AccessLog& log, asio::ssl::context* tls, int ioThreads);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and starts accepting.
    Status listen(const std::string& host, uint16_t port);
    // Stops accepting; connections already open end with their current request.
    void stopAccepting();
    void stop();
    uint16_t port() const { return port_; }

private:
    awaitable<void> acceptLoop();
    awaitable<void> servePlain(tcp::socket socket);
    awaitable<void> serveTls(tcp::socket socket);
    template <class Stream>
    awaitable<void> serveRequests(Stream& stream, std::string remote, bool tls);
    // Answers the body bytes written, or nothing when the connection failed.
    template <class Stream>
    awaitable<std::optional<size_t>> writeResponse(Stream& stream, const Request& req, Response& res, bool keepAlive);

    asio::io_context& net_;
    BrokerState& state_;
    AccessLog& log_;
    asio::ssl::context* tls_;
    int ioThreads_;
    tcp::acceptor acceptor_;
    uint16_t port_ = 0;
    std::vector<std::thread> threads_;
};

}  // namespace velkor::broker
