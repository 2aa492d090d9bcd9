// The recents refresh against the real broker: an agent this viewer had a session with shows
// up with its presence; a viewer without sessions gets an empty list.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "broker/client_api.h"
#include "broker/session_api.h"
#include "support/broker_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "system/config.h"
#include "viewer/recents.h"

using namespace velkor;

// Runs a real broker and checks that RecentsRefresher reports each agent a viewer had sessions
// with, along with its presence, and gives an empty list to a viewer with none. Two agents and two
// viewers are registered. Only one agent sends a heartbeat, and the first viewer opens sessions to
// both agents. The viewer's ID and secret are stored with persistViewerSecret and read back before
// refresh is called. Lists arrive through a callback, so they are pushed under a mutex and the
// test waits on a condition variable for each delivery.
TEST(RecentsRealBroker, AgentsOfTheViewerWithPresence) {
    test::BrokerProcess broker{test::BrokerOptions{{"turn:127.0.0.1:3478?transport=udp"}, "turn-shared-secret", {}}};
    ASSERT_TRUE(broker.start().ok());
    const std::string base = broker.baseUrl();
    auto http = std::make_shared<HttpClient>(std::chrono::seconds(10));

    auto online = registerClient(*http, base, "online-agent", "m-1");
    auto offline = registerClient(*http, base, "quiet-agent", "m-2");
    auto viewer = registerViewer(*http, base, "Operator", "m-3:viewer");
    auto lonely = registerViewer(*http, base, "Other", "m-4:viewer");
    ASSERT_TRUE(online.ok() && offline.ok() && viewer.ok() && lonely.ok());
    ASSERT_TRUE(sendHeartbeat(*http, base, online->client.id, "m-1", online->clientSecret).ok());
    for (const auto* agent : {&*offline, &*online}) {
        ASSERT_TRUE(createSession(*http, base, agent->client.id, viewer->id, viewer->clientSecret).ok());
    }
    // The quiet agent's presence is whatever the broker reports, so the later check compares
    // against this value instead of assuming false.
    const bool offlineShown = fetchClientOnline(http.get(), base, offline->client.id);

    // The identity comes from the configuration, as the desktop keeps it.
    test::TempDir tmp;
    velkor::testing::ScopedEnv env;
    velkor::testing::isolateUserFolders(env, tmp.path());
    EXPECT_EQ(storedViewerCredentials().id, "");
    // The ID is passed with blanks around it, and the read-back shows they are trimmed before
    // storage.
    ASSERT_TRUE(persistViewerSecret(base, "Operator", "m-3", " " + viewer->id + " ", viewer->clientSecret, "").ok());
    const viewerCredentials creds = storedViewerCredentials();
    EXPECT_EQ(creds.id, viewer->id);
    EXPECT_EQ(creds.secret, viewer->clientSecret);

    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::vector<recentEntry>> lists;
    std::vector<std::string> lines;
    RecentsRefresher refresher([&](std::string_view l) { lines.emplace_back(l); },
                               [&](std::vector<recentEntry> l) {
                                   std::lock_guard lock(mu);
                                   lists.push_back(std::move(l));
                                   cv.notify_all();
                               });
    ASSERT_TRUE(refresher.refresh(http, base, creds.id, creds.secret));
    {
        std::unique_lock lock(mu);
        // On a timeout, the logged lines are printed to show why no list arrived.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return lists.size() == 1; })) << ::testing::PrintToString(lines);
    }
    ASSERT_EQ(lists[0].size(), 2u);
    std::map<std::string, bool> seen;
    for (const auto& e : lists[0]) seen[e.id] = e.available;
    EXPECT_TRUE(seen.at(online->client.id));
    // The list has one entry per agent with a session, with no duplicates even though there were
    // two sessions.
    EXPECT_EQ(seen.at(offline->client.id), offlineShown);

    ASSERT_TRUE(refresher.refresh(http, base, lonely->id, lonely->clientSecret));
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return lists.size() == 2; }));
    }
    EXPECT_TRUE(lists[1].empty());
    // Neither refresh logged anything.
    EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
}
