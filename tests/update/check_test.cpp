/*
 * Tests the update check against a local fake HTTP server. checkForUpdate fetches the update
 * endpoint, compares the offered version with the running one and reports through two callbacks:
 * one for log lines and one for publishing an offer or its absence. updateCheckLoop repeats the
 * check on a schedule until a stop is requested. Recorder collects both callbacks under a mutex,
 * because the loop calls them from another thread while the test reads them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "fake_http_server.h"
#include "update/update_check.h"

namespace velkor {
namespace {

using testing::FakeHttpServer;
using testing::FakeResponse;

struct Recorder {
    std::mutex mu;
    std::vector<std::string> lines;
    std::vector<std::optional<updateInfo>> published;
    // The returned ports capture this, so the Recorder must outlive any check or loop that uses
    // them.
    updateCheckPorts ports() {
        return {[this](const std::string& l) {
                    std::lock_guard lock(mu);
                    lines.push_back(l);
                },
                [this](const std::optional<updateInfo>& i) {
                    std::lock_guard lock(mu);
                    published.push_back(i);
                }};
    }
};

TEST(UpdateCheck, Answers) {
    FakeHttpServer server;
    HttpClient http(std::chrono::seconds(5));
    struct Case {
        const char* what;
        FakeResponse answer;
        bool offered;
        std::string logPrefix;  // empty: no line
    };
    // Only a strictly newer version is offered, and a suffix such as -beta on the same version
    // does not count as newer. An up-to-date answer logs nothing, while a non-200 status or a
    // wrongly typed field logs exactly one line and offers nothing.
    const Case cases[] = {
        {"newer", {200, R"({"latest":"0.0.74","url":"http://x/f","sha256":"ab","notes":"n","mandatory":true,"signature":"c2ln"})"},
         true, "update available: 0.0.74"},
        {"same", {200, R"({"latest":"0.0.73","url":"http://x/f"})"}, false, ""},
        {"older", {200, R"({"latest":"0.0.72"})"}, false, ""},
        {"same with suffix", {200, R"({"latest":"0.0.73-beta"})"}, false, ""},
        {"empty latest", {200, R"({"latest":"","url":"http://x/f"})"}, false, ""},
        {"no keys", {200, "{}"}, false, ""},
        {"404", {404, R"({"error":"no update information"})"}, false, "update check status 404"},
        {"500", {500, "{}"}, false, "update check status 500"},
        {"latest not a string", {200, R"({"latest":74})"}, false, "update decode error: "},
        {"sha256 not a string", {200, R"({"latest":"0.0.74","sha256":["ab"]})"}, false, "update decode error: "},
        {"mandatory not a boolean", {200, R"({"latest":"0.0.74","mandatory":"yes"})"}, false, "update decode error: "},
        {"signature not a string", {200, R"({"latest":"0.0.74","signature":1})"}, false, "update decode error: "},
        {"not JSON", {200, "<html>"}, false, "update decode error: "},
        {"an array", {200, "[]"}, false, "update decode error: "},
    };
    for (const auto& c : cases) {
        server.setHandler([&](const testing::RecordedRequest&) { return c.answer; });
        Recorder rec;
        // Extra trailing slashes on the base address are removed, so the request target must still
        // be /api/v1/agent/update.
        auto found = checkForUpdate(http, server.baseUrl() + "//", "0.0.73", rec.ports());
        EXPECT_EQ(found.has_value(), c.offered) << c.what;
        EXPECT_EQ(server.last().target, "/api/v1/agent/update") << c.what;
        if (c.logPrefix.empty()) {
            EXPECT_TRUE(rec.lines.empty()) << c.what;
        } else {
            ASSERT_EQ(rec.lines.size(), 1u) << c.what;
            // rfind starting at position 0 checks for a prefix.
            EXPECT_EQ(rec.lines[0].rfind(c.logPrefix, 0), 0u) << c.what << ": " << rec.lines[0];
        }
    }
    // A final call, with no trailing slashes, checks that every field of the newer answer reaches
    // updateInfo.
    server.setHandler([&](const testing::RecordedRequest&) { return cases[0].answer; });
    Recorder rec;
    auto found = checkForUpdate(http, server.baseUrl(), "0.0.73", rec.ports());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->url, "http://x/f");
    EXPECT_EQ(found->sha256, "ab");
    EXPECT_EQ(found->notes, "n");
    EXPECT_TRUE(found->mandatory);
    EXPECT_EQ(found->signature, "c2ln");
}

TEST(UpdateCheck, TransportError) {
    HttpClient http(std::chrono::seconds(5));
    Recorder rec;
    // Port 1 on loopback is expected to refuse connections, which gives a transport error and one
    // log line.
    EXPECT_FALSE(checkForUpdate(http, "http://127.0.0.1:1", "0.0.73", rec.ports()));
    ASSERT_EQ(rec.lines.size(), 1u);
    EXPECT_EQ(rec.lines[0].rfind("update check error: ", 0), 0u) << rec.lines[0];
}

// The loop checks at once, again every interval, and a failure clears what was offered.
TEST(UpdateCheck, LoopPublishesAndClears) {
    // Atomic because the server thread reads it in the handler while the test thread changes it.
    std::atomic<int> answer{200};
    FakeHttpServer server([&](const testing::RecordedRequest&) {
        return FakeResponse{answer.load(), R"({"latest":"0.0.74","url":"http://x/f"})"};
    });
    Recorder rec;
    std::stop_source quit;
    {
        // The loop uses a 1 second interval, and all waits below share a 20 second deadline.
        updateCheckLoop loop(server.baseUrl(), "0.0.73", std::chrono::seconds(1), rec.ports(), quit.get_token());
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        auto count = [&] {
            std::lock_guard lock(rec.mu);
            return rec.published.size();
        };
        // Wait for the first publish, an offer. Then switch the server to 404 and wait for at
        // least two more publishes, because a failed check publishes an empty value.
        while (count() < 1 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        answer = 404;
        while (count() < 3 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Stop is requested inside the scope, before loop is destroyed.
        quit.request_stop();
    }
    std::lock_guard lock(rec.mu);
    ASSERT_GE(rec.published.size(), 3u);
    EXPECT_TRUE(rec.published.front().has_value());
    EXPECT_FALSE(rec.published.back().has_value());
}

TEST(UpdateCheck, NoBrokerNoLoop) {
    Recorder rec;
    { updateCheckLoop loop("", "0.0.73", std::chrono::seconds(1), rec.ports(), {}); }
    EXPECT_TRUE(rec.published.empty());
}

TEST(UpdateCheck, IntervalSetting) {
    ::unsetenv(kTestCheckIntervalVar);
    // An unset or unparseable value falls back to 14400 seconds, which is 4 hours.
    EXPECT_EQ(updateCheckInterval(), std::chrono::seconds(14400));
    ::setenv(kTestCheckIntervalVar, "2", 1);
    EXPECT_EQ(updateCheckInterval(), std::chrono::seconds(2));
    ::setenv(kTestCheckIntervalVar, "nonsense", 1);
    EXPECT_EQ(updateCheckInterval(), std::chrono::seconds(14400));
    ::unsetenv(kTestCheckIntervalVar);
}

}  // namespace
}  // namespace velkor
