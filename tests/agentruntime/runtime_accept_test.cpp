// Accepting and rejecting sessions, the status rules while sessions run, and the record of the
// last accepted session.
#include "broker/session_api.h"
#include "runtime_world.h"

using namespace velkor;
using namespace velkor::test;
using namespace std::chrono_literals;

// Two threads accept the same id, one padded with blanks, so trimming and the duplicate guard are
// both exercised.
TEST_F(RuntimeWorld, DoubleAcceptStartsOneSession) {
    auto rt = startedRuntime();
    auto viewer = newViewer("operator-5");
    const std::string sid = openSession(viewer, rt->agentID());
    ASSERT_TRUE(rec->waitFor([&] { return !rec->prompts.empty(); }));

    std::thread a([&] { rt->acceptPending(sid); });
    std::thread b([&] { rt->acceptPending(" " + sid + " "); });
    a.join();
    b.join();
    ASSERT_TRUE(rec->waitFor([&] { return !rec->sessionsRun.empty(); }));
    // Gives a second session time to appear before counting, in case the guard let one through.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(rec->sessionCount(sid), 1u);
    EXPECT_EQ(rt->runningSessionTasks(), 1u);
    EXPECT_EQ(rec->countLog("accept incoming session " + sid + " viewer=" + viewer.id), 1u);
    EXPECT_TRUE(waitAccepted(*http, url, sid, 10s, viewer.id, viewer.secret).ok());
    // Accepted sessions are not prompted again.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(rec->promptCount(sid), 1u);
}

TEST_F(RuntimeWorld, StatusFollowsSessionsAndReturnsOnlineAtTheEnd) {
    // With 200 ms heartbeats, several heartbeats fall inside the 700 ms wait below.
    auto rt = startedRuntime([](agentRuntimeOptions& o) { o.heartbeatEvery = 200ms; });
    auto viewer = newViewer("operator-6");
    const std::string sid = openSession(viewer, rt->agentID());
    ASSERT_TRUE(rec->waitFor([&] { return !rec->prompts.empty(); }));
    rt->acceptPending(sid);
    ASSERT_TRUE(rec->waitFor([&] { return !rec->sessionsRun.empty(); }));
    EXPECT_TRUE(rt->hasActiveSessions());

    // Heartbeats keep reporting "online"; while the session runs the desktop hears its state.
    std::this_thread::sleep_for(700ms);
    // While a session runs, "online" does not replace the session state, and the unrecognised "
    // adm_connect " leaves adm_connected in place.
    rt->setStatus("online");
    EXPECT_EQ(rt->lastStatus(), "adm_connected");
    rt->setStatus(" adm_connect ");
    EXPECT_EQ(rt->lastStatus(), "adm_connected");
    // A known session state is taken, and a later "online" still cannot override it.
    rt->setStatus("adm_connecting");
    rt->setStatus("online");
    EXPECT_EQ(rt->lastStatus(), "adm_connecting");
    auto list = rec->statusList();
    EXPECT_NE(std::find(list.begin(), list.end(), "adm_connecting"), list.end());
    // No "online" may appear among the last four recorded statuses, so heartbeats did not
    // overwrite the session state.
    EXPECT_EQ(std::find(list.begin() + static_cast<long>(list.size() - 4), list.end(), "online"), list.end());

    rec->release();
    ASSERT_TRUE(rt->stopSessions(5s));
    EXPECT_FALSE(rt->hasActiveSessions());
    EXPECT_EQ(rt->lastStatus(), "online");
}

TEST_F(RuntimeWorld, AcceptWithoutPendingEntryAndBrokerRefusal) {
    auto rt = startedRuntime();
    auto viewer = newViewer("operator-7");
    const std::string sid = openSession(viewer, rt->agentID());
    // Accepted before the pending task ever saw it: the banner record has no viewer.
    rt->acceptPending(sid);
    ASSERT_TRUE(rec->waitFor([&] { return !rec->sessionsRun.empty(); }));
    auto last = rt->getLastAccepted();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->sid, sid);
    EXPECT_EQ(last->viewerID, "");
    EXPECT_TRUE(waitAccepted(*http, url, sid, 10s, viewer.id, viewer.secret).ok());

    // A session the broker does not know: the accept fails, nothing runs, nothing stays active.
    rt->acceptPending("no-such-session");
    // waitFor holds the record's mutex while it evaluates the predicate, so this must use the
    // unlocked count.
    ASSERT_TRUE(rec->waitFor([&] { return rec->countLogUnlocked("accept session error: ") == 1; }));
    EXPECT_EQ(rec->sessionCount("no-such-session"), 0u);
    rec->release();
    ASSERT_TRUE(rt->stopSessions(5s));
    EXPECT_FALSE(rt->hasActiveSessions());
}

TEST_F(RuntimeWorld, RejectEndsTheRequest) {
    auto rt = startedRuntime();
    auto viewer = newViewer("operator-8");
    // A profile signal is posted so that the pending entry has a profile to clear on reject.
    const std::string sid = openSession(viewer, rt->agentID(), {{"viewer_profile", nlohmann::json{{"nickname", "op"}}}});
    ASSERT_TRUE(rec->waitFor([&] { return !rec->prompts.empty(); }));
    ASSERT_TRUE(rt->getPendingProfile(sid).has_value());
    rt->rejectPending(sid);
    EXPECT_TRUE(rec->hasLog("reject incoming session " + sid + " viewer=" + viewer.id));
    EXPECT_FALSE(rt->getPendingProfile(sid).has_value());
    auto waited = waitAccepted(*http, url, sid, 10s, viewer.id, viewer.secret);
    ASSERT_FALSE(waited.ok());
    EXPECT_EQ(waited.error().text(), "session rejected");
    // Waits past a few pending ticks to show that a rejected session is neither prompted again nor
    // started.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(rec->promptCount(sid), 1u);
    EXPECT_EQ(rec->sessionCount(sid), 0u);
    EXPECT_FALSE(rt->getLastAccepted().has_value());
}
