/*
 * Checks HttpClient against the fake server and a local openssl TLS server. The tests cover
 * connection reuse and concurrent use, the overall time limit, cancellation through a request
 * token or a thread stop scope, refusal of other schemes, header encoding, and certificate
 * verification. Each test builds its own server, so recorded requests never mix between tests.
 */
#include "broker/http_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <filesystem>
#include <set>
#include <thread>

#include "core/cancel.h"
#include "core/process.h"
#include "fake_http_server.h"

using namespace velkor;
using velkor::testing::FakeHttpServer;
using velkor::testing::FakeResponse;
using velkor::testing::RecordedRequest;

TEST(HttpClient, ReusesConnectionsAndServesManyThreadsAtOnce) {
    // Echoing the target as the body lets each response be matched to the request that produced
    // it.
    FakeHttpServer server([](const RecordedRequest& r) { return FakeResponse{200, r.target}; });
    HttpClient http(std::chrono::seconds(20));
    for (int i = 0; i < 20; ++i) {
        auto r = http.send({"GET", server.baseUrl() + "/seq/" + std::to_string(i), {}, std::nullopt});
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_EQ(r->body, "/seq/" + std::to_string(i));
    }
    std::set<int> conns;
    for (const auto& r : server.requests()) conns.insert(r.connection);
    // All 20 sequential requests carrying one connection number shows the client kept its
    // connection open between them.
    EXPECT_EQ(conns.size(), 1u);

    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    // There are 8 threads of 10 POSTs each, so 80 in total; only responses whose body equals their
    // own path count, so a response delivered to the wrong thread lowers the total.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
                auto r = http.send({"POST", server.baseUrl() + path, {{"Content-Type", "application/json"}}, path});
                if (r.ok() && r->status == 200 && r->body == path) ++good;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(good.load(), 80);
}

TEST(HttpClient, OverallTimeLimitEndsASlowAnswer) {
    // The server holds each answer for 3000 ms while the client allows 300 ms overall.
    FakeHttpServer server([](const RecordedRequest&) { return FakeResponse{200, "{}", 3000}; });
    HttpClient http(std::chrono::milliseconds(300));
    auto start = std::chrono::steady_clock::now();
    auto r = http.send({"GET", server.baseUrl() + "/slow", {}, std::nullopt});
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().text().starts_with("Get \"" + server.baseUrl() + "/slow\": ")) << r.error().text();
    EXPECT_TRUE(r.error().is(ErrorKind::timeout)) << r.error().text();
    // Staying under 2900 ms, below the server's 3000 ms delay, shows the client gave up instead of
    // waiting for the answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
}

TEST(HttpClient, AStopEndsAWaitingRequestAtOnce) {
    FakeHttpServer server([](const RecordedRequest&) { return FakeResponse{200, "{}", 3000}; });
    HttpClient http(std::chrono::seconds(30));
    const std::string url = server.baseUrl() + "/poll";
    struct Case {
        const char* name;
        bool scope;  // the token comes from the thread's stop scope, not the request
    };
    // Each case stops the same kind of request: once through the token set on the request, once
    // through a StopScope on the sending thread.
    for (Case c : {Case{"request token", false}, Case{"thread scope", true}}) {
        SCOPED_TRACE(c.name);
        std::stop_source stop;
        auto asked = std::async(std::launch::async, [&] {
            HttpRequest req{"GET", url, {}, std::nullopt};
            if (!c.scope) req.stop = stop.get_token();
            // In the request-token case the scope holds an empty token, so only req.stop can end
            // the request.
            StopScope scope(c.scope ? stop.get_token() : std::stop_token{});
            return http.send(req);
        });
        // The 300 ms pause lets the request reach the server and block on the delayed answer
        // before the stop is requested.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto stoppedAt = std::chrono::steady_clock::now();
        stop.request_stop();
        auto r = asked.get();
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stoppedAt);
        std::printf("request ended %lld ms after the stop\n", static_cast<long long>(took.count()));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), "Get \"" + url + "\": canceled");
        EXPECT_TRUE(r.error().is(ErrorKind::canceled));
        // The 2000 ms bound sits below the server's 3000 ms delay, so passing proves the stop
        // ended the wait.
        EXPECT_LT(took, std::chrono::milliseconds(2000));  // long before the server's answer
    }
    // The client goes on serving requests afterwards.
    server.setHandler([](const RecordedRequest&) { return FakeResponse{200, "ok"}; });
    // The same client succeeds after two canceled requests.
    auto r = http.send({"GET", url, {}, std::nullopt});
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->body, "ok");
}

TEST(HttpClient, RefusesOtherSchemesAndEmptyHeaderValuesAreSent) {
    HttpClient http(std::chrono::seconds(5));
    // Only failure is checked here, not the wording of the error.
    auto file = http.send({"GET", "file:///etc/passwd", {}, std::nullopt});
    EXPECT_FALSE(file.ok());

    // With no handler the server answers 200 with "{}".
    FakeHttpServer server;
    // An empty string body, not nullopt, together with one header whose value is empty.
    auto r = http.send({"POST", server.baseUrl() + "/x", {{"X-Empty", ""}}, std::string()});
    ASSERT_TRUE(r.ok());
    auto req = server.last();
    EXPECT_EQ(req.header("X-Empty"), std::optional<std::string>(""));
    EXPECT_EQ(req.header("Content-Type"), std::nullopt);
    // The client adds no Content-Type of its own but does send Content-Length "0" for the empty
    // body.
    EXPECT_EQ(req.header("Content-Length"), std::optional<std::string>("0"));
}

namespace {
// Binds to port 0 so the kernel picks a free loopback port, then closes the socket so openssl can
// bind that port.
int freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}
}  // namespace

// A TLS server with a self-signed certificate must be refused.
TEST(HttpClient, HttpsVerifiesTheServerCertificate) {
    if (lookPath("openssl").empty()) GTEST_SKIP() << "openssl not installed";
    // mkdtemp replaces the XXXXXX suffix in place and creates the directory.
    char tmpl[] = "/tmp/velkor-tls.XXXXXX";
    std::string dir = ::mkdtemp(tmpl);
    // Creates a one-day self-signed certificate and an unencrypted key (-nodes) inside the
    // temporary directory.
    auto gen = runAndCapture({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                              "-days", "1", "-keyout", dir + "/key.pem", "-out", dir + "/cert.pem"},
                             std::chrono::seconds(60));
    ASSERT_TRUE(gen.ok() && gen->status.success());
    int port = freeLoopbackPort();
    auto server = ChildProcess::start({"openssl", "s_server", "-quiet", "-accept", "127.0.0.1:" + std::to_string(port),
                                       "-cert", dir + "/cert.pem", "-key", dir + "/key.pem", "-www"},
                                      ProcessOptions{.pipeStdin = true, .pipeStdout = true, .pipeStderr = true});
    ASSERT_TRUE(server.ok());
    HttpClient http(std::chrono::seconds(5));
    // A placeholder error gives r a value before the first attempt.
    Result<HttpResponse> r = Error("not tried");
    // Wait for the server to listen; a verification failure is the answer we want.
    for (int i = 0; i < 100; ++i) {
        r = http.send({"GET", "https://127.0.0.1:" + std::to_string(port) + "/", {}, std::nullopt});
        if (r.ok() || r.error().text().find("Couldn't connect") == std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(r.ok());
    // The refusal must name the certificate, not merely fail.
    EXPECT_NE(r.error().text().find("certificate"), std::string::npos) << r.error().text();
    server->stop();
    // Stops the TLS server and deletes the key and certificate directory.
    std::filesystem::remove_all(dir);
}
