#pragma once
// The HTTP/1.1 server: accepts connections (plain TCP or TLS), reads requests with size and
// time limits, hands them to the router and writes the answers, one coroutine per connection
// with keep-alive. Runs on the broker's single io_context thread.
#include <memory>
#include <optional>
#include <string>

#include "access_log.h"
#include "asio.h"
#include "broker_state.h"
#include "http_types.h"

namespace velkor::broker {

class HttpServer {
public:
    // `tls` is null for plain HTTP.
    HttpServer(asio::io_context& io, BrokerState& state, AccessLog& log, asio::ssl::context* tls);

    // Binds and starts accepting.
    Status listen(const std::string& host, uint16_t port);
    // Stops accepting; connections already open end with their current request.
    void stopAccepting();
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

    asio::io_context& io_;
    BrokerState& state_;
    AccessLog& log_;
    asio::ssl::context* tls_;
    tcp::acceptor acceptor_;
    uint16_t port_ = 0;
};

}  // namespace velkor::broker
