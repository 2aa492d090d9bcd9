// Malformed and oversized input: every case gets a 4xx (or a closed connection) and the broker
// keeps serving.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "broker_api.h"

namespace velkor::test {
namespace {

// Sends raw bytes and answers what came back before the connection closed or 10 s passed.
std::string rawExchange(int port, const std::string& bytes, bool closeWrite = true) {
    // SO_RCVTIMEO makes each recv give up after 10 s of silence. If connect fails, the empty
    // string returned becomes status 0 in statusOf.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    std::string got;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
            // The loop then stops sending but still reads any answer already sent.
            ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        // Shutting down the write side gives the server end-of-input, so a handler waiting for
        // more request bytes sees EOF instead of waiting out the timeout.
        if (closeWrite) ::shutdown(fd, SHUT_WR);
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return got;
}

int statusOf(const std::string& response) {
    // Takes the three digits after "HTTP/1.x ", bytes 9 to 11; for example "HTTP/1.1 413 Payload
    // Too Large" gives 413. Anything shorter than 12 bytes or not starting with "HTTP/1." gives 0,
    // which callers treat like a closed connection.
    return response.size() >= 12 && response.rfind("HTTP/1.", 0) == 0 ? std::stoi(response.substr(9, 3)) : 0;
}

class InputLimitsTest : public SharedBrokerTest<InputLimitsTest> {
public:
    // The 65536-byte --max-body is below the 100 KiB body that OversizedBodiesAndHeadersAreRefused
    // expects to be refused with 413.
    static BrokerOptions brokerOptions() { return unlimitedBroker({"--max-body", "65536"}); }

protected:
    // googletest runs TearDown even after a failed ASSERT in the test body, so every test ends
    // with this /healthz check.
    void TearDown() override {
        // Whatever a case sent, the broker is still there.
        EXPECT_EQ(httpGet(broker_->baseUrl() + "/healthz").status, 200);
    }
};

TEST_F(InputLimitsTest, BrokenHttpGetsBadRequestOrAClosedConnection) {
    // The rows are a garbage request line, an unknown HTTP version, a non-numeric Content-Length,
    // an invalid chunk size, control bytes in a header and 5000 NUL bytes.
    const std::string cases[] = {
        "HELLO\r\n\r\n",
        "GET / HTTP/9.9\r\n\r\n",
        "POST /api/v1/client/register HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n",
        "POST /api/v1/client/register HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nZZ\r\n",
        std::string("GET /healthz HTTP/1.1\r\nHost: \x01\x02\r\n\r\n"),
        std::string(5000, '\0'),
    };
    for (const auto& bytes : cases) {
        int status = statusOf(rawExchange(broker_->port(), bytes));
        // Status 0 means the broker closed without answering, which is allowed. The bytes are
        // printed through nlohmann::json so that control characters appear escaped in the message.
        EXPECT_TRUE(status == 0 || (status >= 400 && status < 500)) << "status " << status << " for "
                                                                     << nlohmann::json(bytes).dump();
    }
}

TEST_F(InputLimitsTest, OversizedBodiesAndHeadersAreRefused) {
    std::string big(100 * 1024, 'x');
    auto r = httpPost(broker_->baseUrl() + "/api/v1/client/register", "{\"role\":\"agent\",\"machine_id\":\"" + big + "\"}");
    EXPECT_EQ(r.status, 413) << r.body.substr(0, 200);
    auto header = httpGet(broker_->baseUrl() + "/healthz", {{"X-Padding", std::string(40 * 1024, 'h')}});
    // A 40 KiB header may get 400 or 431, or a dropped connection, which httpRequest reports as
    // status 0.
    EXPECT_TRUE(header.status == 0 || header.status == 400 || header.status == 431) << header.status;
    // A declared length beyond the limit is refused before the body is sent.
    std::string resp = rawExchange(broker_->port(),
                                   "POST /api/v1/client/register HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999\r\n\r\n{");
    EXPECT_EQ(statusOf(resp), 413) << resp;
}

TEST_F(InputLimitsTest, UnknownPathsMethodsAndTargets) {
    const std::string base = broker_->baseUrl();
    struct Case {
        const char* method;
        std::string path;
        long status;
    };
    // Malformed percent escapes answer 400, while a well-formed escape that decodes to SQL text is
    // just an unknown path and answers 404.
    const Case cases[] = {
        {"GET", "/", 404},
        {"GET", "/api/v2/turn", 404},
        {"GET", "/api/v1/sessions/abc/unknown", 404},
        {"GET", "/api/v1/client/register", 405},
        {"DELETE", "/api/v1/sessions", 405},
        {"PUT", "/api/v1/sessions/abc/signals", 405},
        {"GET", "/api/v1/client/%zz", 400},
        {"GET", "/api/v1/sessions?agent_id=%4", 400},
        {"GET", "/api/v1/sessions/%27%3B%20DROP%20TABLE%20sessions%3B--", 404},
    };
    for (const auto& c : cases) {
        auto r = httpRequest(c.method, base + c.path);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << ": " << r.body;
        EXPECT_TRUE(r.json().contains("error")) << c.method << " " << c.path;
    }
    // 405 answers carry an Allow header listing the methods the path supports.
    auto r = httpRequest("DELETE", base + "/api/v1/sessions");
    EXPECT_EQ(r.headers["allow"], "GET, POST");
}

TEST_F(InputLimitsTest, HalfRequestsAndDroppedConnectionsDoNotHurt) {
    for (int i = 0; i < 50; ++i) {
        // Each of the fifty connections declares 100 body bytes, sends 3, then shuts down writing,
        // leaving the broker with truncated bodies.
        rawExchange(broker_->port(), "POST /api/v1/sessions HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"a", true);
    }
    // A long poll whose client goes away.
    BrokerApi api(*broker_);
    Identity agent = api.registerClient("agent", "drop:agent");
    Identity viewer = api.registerClient("viewer", "drop:viewer");
    const std::string sid = api.createSession(viewer, agent.id);
    // The client timeout of 300 ms abandons a long poll asked to wait 15 s. The later read must
    // still return the one posted signal, showing the abandoned poll did not take it.
    auto gone = api.getSignals(sid, creds(agent), "wait_ms=15000", 300);
    EXPECT_EQ(gone.status, 0);  // our side timed out
    EXPECT_EQ(api.postSignal(sid, creds(viewer), "ice", "{}").status, 200);
    EXPECT_EQ(api.getSignals(sid, creds(agent)).json()["signals"].size(), 1u);
}

}  // namespace
}  // namespace velkor::test
