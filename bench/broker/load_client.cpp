/*
 * Sends HTTP/1.1 requests over one kept-alive Beast TCP stream per LoadConnection, connecting
 * lazily through ensureConnected. request builds the request, adding client headers and a JSON
 * content type only when given, then writes and reads under a 60 s deadline. On a transport error
 * it discards the stream and buffer and retries once on a fresh connection. A failed connect, or a
 * failure on both attempts, yields a Reply with status 0.
 */
#include "load_client.h"

#include <chrono>

namespace velkor::bench {

// Stays connected once connected_ is set. A connect failure is stored in ec instead of thrown, and
// leaves connected_ false for the next call.
awaitable<bool> LoadConnection::ensureConnected() {
    if (connected_) co_return true;
    beast::error_code ec;
    stream_.expires_after(std::chrono::seconds(30));
    co_await stream_.async_connect(ep_, asio::redirect_error(asio::use_awaitable, ec));
    connected_ = !ec;
    co_return connected_;
}

awaitable<Reply> LoadConnection::request(http::verb method, const std::string& target, const std::string& body,
                                         const std::string& clientId, const std::string& secret) {
    // At most two attempts: the second covers a kept-alive connection that the server closed
    // meanwhile.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!co_await ensureConnected()) co_return Reply{};
        http::request<http::string_body> req{method, target, 11};
        req.set(http::field::host, "127.0.0.1");
        if (!clientId.empty()) req.set("X-Client-ID", clientId);
        if (!secret.empty()) req.set("X-Client-Secret", secret);
        if (!body.empty()) req.set(http::field::content_type, "application/json");
        req.body() = body;
        req.prepare_payload();
        beast::error_code ec;
        stream_.expires_after(std::chrono::seconds(60));
        co_await http::async_write(stream_, req, asio::redirect_error(asio::use_awaitable, ec));
        http::response<http::string_body> res;
        if (!ec) co_await http::async_read(stream_, buffer_, res, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            stream_.close();
            // Replaces the closed stream with a new one on the same executor. The buffer is
            // cleared so leftover bytes are not parsed as the next response.
            stream_ = beast::tcp_stream(stream_.get_executor());
            buffer_.clear();
            connected_ = false;
            continue;
        }
        // Any HTTP status, errors included, is returned as is; only transport errors lead to a
        // retry.
        co_return Reply{static_cast<int>(res.result_int()), std::move(res.body())};
    }
    co_return Reply{};
}

}  // namespace velkor::bench
