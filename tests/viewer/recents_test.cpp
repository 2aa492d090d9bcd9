// The host's recents list: adding, the JSON the page gets, and the background refresh against
// a scripted broker (delivery of a list, an empty list, nothing on failure; stop on destruction).
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "fake_http_server.h"
#include "viewer/recents.h"

using namespace velkor;
using velkor::testing::FakeHttpServer;
using velkor::testing::FakeResponse;
using velkor::testing::RecordedRequest;

// Tests the recents helpers without a broker. withRecent puts an ID at the front and caps the
// list, and encodeRecents writes the JSON the page gets. RecentsRefresher runs against a
// FakeHttpServer whose handler is swapped between calls. Deliveries collects the lists handed back
// by the refresher and lets the test wait up to ten seconds for a given count. The refresher sits
// in its own block, so its destructor, which waits for the last refresh, runs before the final
// checks.
TEST(Recents, WithRecent) {
    const std::vector<recentEntry> list = {{"111111", true, "t", "n"}, {" 222222 ", false, "", ""}};
    // A known ID is trimmed and moved to the front with the new availability, and its old entry is
    // dropped.
    EXPECT_EQ(withRecent(list, " 222222 ", true),
              (std::vector<recentEntry>{{"222222", true, "", ""}, {"111111", true, "t", "n"}}));
    EXPECT_EQ(withRecent(list, "333333", false),
              (std::vector<recentEntry>{{"333333", false, "", ""}, list[0], list[1]}));
    // A blank ID leaves the list unchanged.
    EXPECT_EQ(withRecent(list, "  ", true), list);

    std::vector<recentEntry> full;
    for (int i = 0; i < 200; ++i) full.push_back({std::to_string(100000 + i), true, "", ""});
    auto added = withRecent(full, "999999", true);
    // 200 entries plus a new one are cut from the end to kMaxRecents, so the newest comes first
    // and the oldest drop off.
    ASSERT_EQ(added.size(), kMaxRecents);
    EXPECT_EQ(added.front().id, "999999");
    EXPECT_EQ(added.back().id, "100198");
}

TEST(Recents, Json) {
    EXPECT_EQ(encodeRecents({}).dump(), "[]");
    // An empty thumb and name are left out of the object, not written as empty strings.
    EXPECT_EQ(encodeRecents({{"111111", true, "", ""}, {"222222", false, "data:x", "Склад"}}).dump(),
              R"([{"id":"111111","available":true},{"id":"222222","available":false,"thumb":"data:x","name":"Склад"}])");
}

namespace {

struct Deliveries {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::vector<recentEntry>> lists;
    void add(std::vector<recentEntry> l) {
        std::lock_guard lock(mu);
        lists.push_back(std::move(l));
        cv.notify_all();
    }
    // Waits for at least n lists, so it also succeeds if more have arrived, and returns false
    // after ten seconds.
    bool waitCount(size_t n) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return lists.size() >= n; });
    }
};

}  // namespace

TEST(Recents, RefreshDeliversListsAndLogsFailures) {
    FakeHttpServer server([](const RecordedRequest& r) {
        // Presence requests answer online, and any other request gets a session list with two
        // agents.
        if (r.target.starts_with("/api/v1/client/")) return FakeResponse{200, R"({"online":true})"};
        return FakeResponse{200, R"({"sessions":[{"agent_id":"111111"},{"agent_id":"222222"}]})"};
    });
    Deliveries got;
    std::vector<std::string> lines;
    std::mutex linesMu;
    {
        RecentsRefresher refresher(
            [&](std::string_view l) {
                std::lock_guard lock(linesMu);
                lines.emplace_back(l);
            },
            [&](std::vector<recentEntry> l) { got.add(std::move(l)); });
        // Both refusals happen before any request: refresh returns false and nothing is delivered.
        EXPECT_FALSE(refresher.refresh(nullptr, server.baseUrl(), " ", "s")) << "no viewer ID";
        EXPECT_FALSE(refresher.refresh(nullptr, "", "222222", "s")) << "no broker";

        // A null client is accepted, the ID is trimmed, and true means the refresh was started.
        ASSERT_TRUE(refresher.refresh(nullptr, server.baseUrl(), " 999999 ", "s"));
        ASSERT_TRUE(got.waitCount(1));
        EXPECT_EQ(got.lists[0], (std::vector<recentEntry>{{"111111", true, "", ""}, {"222222", true, "", ""}}));

        server.setHandler([](const RecordedRequest&) { return FakeResponse{200, R"({"sessions":[]})"}; });
        ASSERT_TRUE(refresher.refresh(std::make_shared<HttpClient>(std::chrono::seconds(5)), server.baseUrl(), "999999", ""));
        ASSERT_TRUE(got.waitCount(2));
        EXPECT_TRUE(got.lists[1].empty()) << "an empty history replaces the list";

        server.setHandler([](const RecordedRequest&) { return FakeResponse{500, "down"}; });
        // This still returns true though the request fails; the failure shows only as a log line.
        ASSERT_TRUE(refresher.refresh(nullptr, server.baseUrl(), "999999", ""));
    }  // the destructor waits for the failing refresh
    EXPECT_EQ(got.lists.size(), 2u) << "a failure delivers nothing";
    // The failure is logged once with its HTTP status, and the successful refreshes log nothing.
    EXPECT_EQ(lines, std::vector<std::string>{"recents: list status 500"});
}
