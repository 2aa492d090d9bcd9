/*
 * Runs a small HTTP/1.1 server on a kernel-chosen loopback port. The constructor binds the socket
 * and starts an acceptor thread, which gives each accepted connection its own worker thread
 * running serve. serve parses one request after another from the same connection, records each
 * under mu_, and copies the current handler under that lock. It then writes back the handler's
 * status and body with a JSON content type. The destructor stops the acceptor before taking the
 * worker list, so no worker can be added after the list has been swapped out.
 */
#include "fake_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fmt/format.h>

#include "core/strings.h"

namespace velkor::testing {
namespace {

// Waits until fd is readable or the stop token fires; false when stopped.
bool waitReadable(std::stop_token& st, int fd) {
    // The 50 ms poll timeout bounds how long a stop request goes unnoticed; a timeout (rc 0) and
    // EINTR both loop to recheck the token.
    while (!st.stop_requested()) {
        pollfd p{fd, POLLIN, 0};
        int rc = ::poll(&p, 1, 50);
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) return false;
    }
    return false;
}

bool sendAll(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE; the send fails
        // instead and false is returned.
        ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 is also treated as failure, so the loop cannot spin without progress.
        if (n <= 0) return false;
        off += size_t(n);
    }
    return true;
}

// Only the status line's reason phrase comes from here; an unlisted code such as 503 is sent as
// "HTTP/1.1 503 Status".
const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

}  // namespace

// Returns the first match in arrival order, so later duplicates are not visible here; a header
// sent with an empty value yields an empty string, not nullopt.
std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
        if (equalFold(k, name)) return v;
    }
    return std::nullopt;
}

FakeHttpServer::FakeHttpServer(Handler handler) : handler_(std::move(handler)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zero-initialized port lets the kernel pick a free one, which getsockname reads back
    // below.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A bind or listen failure aborts the test process rather than leaving a server with no port.
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0) {
        std::abort();
    }
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, after listenFd_ and port_ are set, because acceptLoop reads listenFd_.
    acceptor_ = std::jthread([this](std::stop_token st) { acceptLoop(st); });
}

FakeHttpServer::~FakeHttpServer() {
    acceptor_.request_stop();
    if (acceptor_.joinable()) acceptor_.join();
    // Workers are swapped out under the lock and joined outside it, because each worker takes mu_
    // to record requests and would block on a lock held during the join.
    std::vector<std::jthread> workers;
    {
        std::lock_guard lk(mu_);
        workers.swap(workers_);
    }
    for (auto& w : workers) w.request_stop();
    // Destroying each jthread joins it; a worker waiting in poll sees the stop within 50 ms, but
    // one sleeping for delayMs finishes that sleep first.
    workers.clear();  // joins
    ::close(listenFd_);
}

std::string FakeHttpServer::baseUrl() const { return fmt::format("http://127.0.0.1:{}", port_); }

void FakeHttpServer::setHandler(Handler h) {
    std::lock_guard lk(mu_);
    handler_ = std::move(h);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
    std::lock_guard lk(mu_);
    return requests_;
}

RecordedRequest FakeHttpServer::last() const {
    std::lock_guard lk(mu_);
    // With nothing recorded this yields a default request: empty method and connection 0.
    return requests_.empty() ? RecordedRequest{} : requests_.back();
}

size_t FakeHttpServer::count() const {
    std::lock_guard lk(mu_);
    return requests_.size();
}

// Only recorded requests are dropped; connection numbering keeps counting.
void FakeHttpServer::clear() {
    std::lock_guard lk(mu_);
    requests_.clear();
}

void FakeHttpServer::acceptLoop(std::stop_token st) {
    while (waitReadable(st, listenFd_)) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lk(mu_);
        // Connection numbers start at 1 and follow accept order, which lets tests tell whether
        // requests shared a connection.
        int connection = ++connections_;
        workers_.emplace_back([this, fd, connection](std::stop_token wst) { serve(wst, fd, connection); });
    }
}

void FakeHttpServer::serve(std::stop_token st, int fd, int connection) {
    std::string buf;
    char chunk[65536];
    // Fails on a stop, on peer close (recv returns 0) or on an error; each caller then closes fd
    // and ends the worker.
    auto readMore = [&]() -> bool {
        if (!waitReadable(st, fd)) return false;
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buf.append(chunk, size_t(n));
        return true;
    };
    for (;;) {
        size_t end;
        // Bytes buffered past the blank line belong to this request's body or to the next request
        // on the kept-alive connection.
        while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
            if (!readMore()) {
                ::close(fd);
                return;
            }
        }
        RecordedRequest req;
        req.connection = connection;
        auto lines = split(std::string_view(buf).substr(0, end), "\r\n");
        // A request line such as "GET /a HTTP/1.1" gives method "GET" and target "/a".
        auto first = split(lines[0], " ");
        req.method = first.size() > 0 ? first[0] : "";
        req.target = first.size() > 1 ? first[1] : "";
        size_t contentLength = 0;
        for (size_t i = 1; i < lines.size(); ++i) {
            auto colon = lines[i].find(':');
            if (colon == std::string::npos) continue;
            std::string name = lines[i].substr(0, colon);
            // The name is kept as sent and the value trimmed, so "X-Empty:" records an empty
            // value.
            std::string value = trim(std::string_view(lines[i]).substr(colon + 1));
            // A missing or unparsable Content-Length means an empty body; a later duplicate header
            // overrides an earlier one.
            if (equalFold(name, "Content-Length")) contentLength = std::strtoull(value.c_str(), nullptr, 10);
            req.headers.emplace_back(name, value);
        }
        // Drops the header block plus the four bytes of the blank-line terminator.
        buf.erase(0, end + 4);
        while (buf.size() < contentLength) {
            if (!readMore()) {
                ::close(fd);
                return;
            }
        }
        req.body = buf.substr(0, contentLength);
        // Anything after the body stays in buf as the start of the next request.
        buf.erase(0, contentLength);

        // Copying the handler under the lock lets setHandler replace it concurrently; the request
        // is recorded before the handler runs, so it is visible even while a delayed answer is
        // pending.
        Handler handler;
        {
            std::lock_guard lk(mu_);
            requests_.push_back(req);
            handler = handler_;
        }
        // Without a handler the defaults apply: status 200 with body "{}".
        FakeResponse resp = handler ? handler(req) : FakeResponse{};
        if (resp.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(resp.delayMs));
        // No "Connection: close" is sent, so after writing the answer the loop reads the next
        // request on the same socket.
        std::string out = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n",
                                      resp.status, reason(resp.status), resp.body.size()) +
                          resp.body;
        if (!sendAll(fd, out)) {
            ::close(fd);
            return;
        }
    }
}

}  // namespace velkor::testing
