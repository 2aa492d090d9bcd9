#pragma once
// A minimal keep-alive HTTP client for the load generator (Beast over one TCP connection).
#include <string>

#include "asio.h"

namespace velkor::bench {

using broker::awaitable;
namespace asio = broker::asio;
namespace beast = broker::beast;
namespace http = broker::http;
using broker::tcp;

struct Reply {
    int status = 0;  // 0: transport failure
    std::string body;
};

class LoadConnection {
public:
    LoadConnection(asio::any_io_executor ex, tcp::endpoint ep) : stream_(ex), ep_(ep) {}

    // One request; reconnects once when the kept-alive connection was closed.
    awaitable<Reply> request(http::verb method, const std::string& target, const std::string& body,
                             const std::string& clientId, const std::string& secret);

private:
    awaitable<bool> ensureConnected();
    beast::tcp_stream stream_;
    tcp::endpoint ep_;
    beast::flat_buffer buffer_;
    bool connected_ = false;
};

}  // namespace velkor::bench
