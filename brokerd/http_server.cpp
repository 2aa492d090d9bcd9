/*
 * Runs the broker's HTTP/1.1 listener. listen() binds the acceptor and spawns acceptLoop, which
 * starts one detached coroutine per connection, plain or TLS depending on whether a TLS context
 * was given. Both paths end in serveRequests, which reads one request at a time under an idle
 * timeout and header and body limits, routes it, writes the answer through writeResponse and
 * writeMessage, and then logs it. A connection ends when the client closes, a read or write fails,
 * or an answer goes out without keep-alive. stopAccepting() closes the acceptor, which ends
 * acceptLoop at its next failed accept.
 */
#include "http_server.h"

#include <chrono>

#include "core/strings.h"
#include "router.h"

namespace velkor::broker {
namespace {

using namespace std::chrono_literals;
constexpr auto kIdleTimeout = 75s;       // waiting for the next request on a kept-alive connection
// Headers above 16384 bytes fail the read; isParseError counts that as a parse error, so the
// client gets a 400 and the connection closes.
constexpr size_t kHeaderLimit = 16 * 1024;

// A request that arrived but cannot be parsed (as opposed to a connection that closed).
bool isParseError(const beast::error_code& ec) {
    // Every Beast HTTP error counts except a clean end of stream and a truncated message;
    // bad_target is used only to reach the category. Socket and timeout errors belong to other
    // categories and are treated as a closed connection.
    return ec.category() == http::make_error_code(http::error::bad_target).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// Writes a whole answer step by step. The time limit applies to each step, so a client that
// reads slowly but steadily gets any answer, and one that stops reading is dropped after
// `stall`. Answers the bytes of the body, or nothing when the connection failed.
template <class Stream, class Body>
awaitable<std::optional<size_t>> writeMessage(Stream& stream, http::response<Body>& msg, std::chrono::seconds stall) {
    http::response_serializer<Body> sr{msg};
    beast::error_code ec;
    while (!sr.is_done()) {
        // The deadline is reset before every chunk, so the limit applies to each write and not to
        // the whole answer.
        beast::get_lowest_layer(stream).expires_after(stall);
        co_await http::async_write_some(stream, sr, asio::redirect_error(use_awaitable, ec));
        if (ec) co_return std::nullopt;
    }
    // This is the payload size known before writing, or 0 when the body has no size known in
    // advance.
    co_return static_cast<size_t>(msg.payload_size().value_or(0));
}

}  // namespace

HttpServer::HttpServer(asio::io_context& io, BrokerState& state, AccessLog& log, asio::ssl::context* tls)
    : io_(io), state_(state), log_(log), tls_(tls), acceptor_(io) {}

Status HttpServer::listen(const std::string& host, uint16_t port) {
    beast::error_code ec;
    // A literal address is used as it is; any other host is resolved, and the first result is
    // taken.
    auto addr = asio::ip::make_address(host, ec);
    if (ec) {
        tcp::resolver resolver(io_);
        auto results = resolver.resolve(host, std::to_string(port), ec);
        if (ec || results.empty()) return Error("listen " + host + ": cannot resolve: " + ec.message());
        addr = results.begin()->endpoint().address();
    }
    tcp::endpoint ep(addr, port);
    acceptor_.open(ep.protocol(), ec);
    // Each step runs only if the one before succeeded, so ec holds the first failure for the
    // single error message.
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(ep, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Error("listen " + host + ":" + std::to_string(port) + ": " + ec.message());
    // The port is read back from the socket so that a request for port 0 reports the port the
    // system chose.
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, acceptLoop(), asio::detached);
    return {};
}

void HttpServer::stopAccepting() {
    beast::error_code ec;
    acceptor_.close(ec);
}

awaitable<void> HttpServer::acceptLoop() {
    while (acceptor_.is_open()) {
        beast::error_code ec;
        tcp::socket socket = co_await acceptor_.async_accept(asio::redirect_error(use_awaitable, ec));
        if (ec) {
            // A closed acceptor means stopAccepting() ran; any other accept error only pauses the
            // loop for 100 ms.
            if (!acceptor_.is_open()) co_return;
            // Out of descriptors or similar: pause instead of spinning.
            asio::steady_timer pause(io_, 100ms);
            co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
            continue;
        }
        // A failure to set no_delay is not checked; the connection is served anyway.
        socket.set_option(tcp::no_delay(true), ec);
        if (tls_) asio::co_spawn(io_, serveTls(std::move(socket)), asio::detached);
        else asio::co_spawn(io_, servePlain(std::move(socket)), asio::detached);
    }
}

awaitable<void> HttpServer::servePlain(tcp::socket socket) {
    beast::error_code ec;
    auto remote = socket.remote_endpoint(ec);
    // The address is computed outside the co_await expression: GCC 12 mishandles temporaries
    // of a conditional expression inside one (destroys them twice).
    std::string address = ec ? std::string("?") : remote.address().to_string();
    beast::tcp_stream stream(std::move(socket));
    co_await serveRequests(stream, std::move(address), false);
    // Half-closes the sending side after the last answer; errors are ignored.
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

awaitable<void> HttpServer::serveTls(tcp::socket socket) {
    beast::error_code ec;
    auto remote = socket.remote_endpoint(ec);
    std::string address = ec ? std::string("?") : remote.address().to_string();
    beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *tls_);
    // The handshake gets 30 s; if it fails, the connection is dropped without any HTTP answer.
    beast::get_lowest_layer(stream).expires_after(30s);
    co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;
    co_await serveRequests(stream, std::move(address), true);
    // The TLS close gets at most 5 s, so a peer that never completes it cannot hold the coroutine
    // open.
    beast::get_lowest_layer(stream).expires_after(5s);
    co_await stream.async_shutdown(asio::redirect_error(use_awaitable, ec));
}

template <class Stream>
awaitable<std::optional<size_t>> HttpServer::writeResponse(Stream& stream, const Request& req, Response& res, bool keepAlive) {
    const std::chrono::seconds stall(state_.config.writeTimeoutSeconds);
    auto prepare = [&](auto& out) {
        out.set(http::field::content_type, res.contentType);
        // Only answers that are not files are marked no-store. The handler's own headers are
        // applied after the defaults, so they can replace them.
        if (res.file.empty()) out.set(http::field::cache_control, "no-store");
        // Pages (the desktop's own, served from a file) read the answers too; no answer depends
        // on cookies or other ambient credentials, so any origin may read it.
        out.set(http::field::access_control_allow_origin, "*");
        for (const auto& [name, value] : res.headers) out.set(name, value);
        out.keep_alive(keepAlive);
        // prepare_payload sets the framing headers from the body, so it must run after the body
        // has been set or the file opened.
        out.prepare_payload();
    };
    if (!res.file.empty()) {
        beast::error_code ec;
        http::response<http::file_body> out{res.status, req.version()};
        // The file is opened only now. If opening fails, the error is logged, res becomes a 404
        // JSON answer, and it is sent as a string body below.
        out.body().open(res.file.c_str(), beast::file_mode::scan, ec);
        if (!ec) {
            prepare(out);
            co_return co_await writeMessage(stream, out, stall);
        }
        serverLog("update file " + res.file.string() + ": " + ec.message());
        res = errorResponse(http::status::not_found, "no update file");
    }
    // A stream takes precedence over body; the string body is used only when there is neither a
    // file nor a stream.
    if (res.stream) {
        http::response<StreamedBody> out{res.status, req.version()};
        out.body() = std::move(res.stream);
        prepare(out);
        co_return co_await writeMessage(stream, out, stall);
    }
    http::response<http::string_body> out{res.status, req.version()};
    out.body() = std::move(res.body);
    prepare(out);
    co_return co_await writeMessage(stream, out, stall);
}

template <class Stream>
awaitable<void> HttpServer::serveRequests(Stream& stream, std::string remote, bool tls) {
    beast::flat_buffer buffer;
    for (;;) {
        // Each request gets a new parser, but the buffer persists, so bytes read past one request
        // become the start of the next.
        http::request_parser<http::string_body> parser;
        parser.header_limit(kHeaderLimit);
        parser.body_limit(state_.config.maxBodyBytes);
        beast::error_code ec;
        // This one deadline covers waiting for the request, the 100-continue reply and reading the
        // body.
        beast::get_lowest_layer(stream).expires_after(kIdleTimeout);
        co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
        // A client that sends "Expect: 100-continue" holds back its body until it receives this
        // interim answer.
        if (!ec && equalFold(std::string(parser.get()[http::field::expect]), "100-continue")) {
            http::response<http::empty_body> cont{http::status::continue_, parser.get().version()};
            co_await http::async_write(stream, cont, asio::redirect_error(use_awaitable, ec));
        }
        // The parser may already be done when the body arrived with the header or there is no
        // body.
        if (!ec && !parser.is_done()) co_await http::async_read(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));

        const auto started = std::chrono::steady_clock::now();
        Response res;
        bool keepAlive = true;
        Request req;
        // An oversized or malformed request still gets an answer. Keep-alive ends because the
        // unread rest of the stream cannot be framed.
        if (ec == http::error::body_limit) {
            res = errorResponse(http::status::payload_too_large, "request body is too large");
            keepAlive = false;
        } else if (ec && isParseError(ec)) {
            res = errorResponse(http::status::bad_request, "malformed request");
            keepAlive = false;
        } else if (ec) {
            co_return;  // closed, reset or timed out: nothing to answer
        } else {
            req = parser.release();
            keepAlive = req.keep_alive();
        }

        // The context is built even after a failed read; req is then default-constructed and is
        // not routed.
        RequestContext ctx{req, remote, {}, {}, tls, {}};
        if (!ec) {
            if (!parseTarget(req.target(), ctx.path, ctx.query)) {
                res = errorResponse(http::status::bad_request, "malformed request target");
            } else {
                // Long polls may take longer than the idle limit; the handler bounds its own wait.
                beast::get_lowest_layer(stream).expires_never();
                // An exception from a handler becomes a 500 for this request only; the connection
                // continues if keep-alive allows.
                try {
                    res = co_await route(state_, ctx);
                } catch (const std::exception& e) {
                    serverLog(std::string("request failed: ") + e.what());
                    res = errorResponse(http::status::internal_server_error, "internal error");
                }
            }
        }
        if (!ec && req.method() == http::verb::head) {
            // Answers to HEAD carry no body; closing keeps the framing unambiguous.
            res.body.clear();
            res.stream.reset();
            keepAlive = false;
        }
        const int status = static_cast<int>(res.status);
        auto written = co_await writeResponse(stream, req, res, keepAlive);
        // The time measured covers routing and writing, starting after the request was read.
        const double millis = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        // For requests that could not be read, the method and target are logged as "-". callerId
        // is whatever the handler set.
        log_.write(AccessEntry{remote, ec ? std::string_view("-") : std::string_view(req.method_string()),
                               ec ? std::string_view("-") : std::string_view(req.target()), status, written.value_or(0), millis,
                               ctx.callerId});
        // A failed write ends the connection even when the client asked for keep-alive.
        if (!keepAlive || !written) co_return;
    }
}

}  // namespace velkor::broker
