// The pending task against the real broker: prompts with the viewer and its profile, the
// "auth_required" notice, automatic acceptance by password and the limits on guessing.
#include "agent/access_password.h"
#include "broker/session_api.h"
#include "broker/signal_messages.h"
#include "runtime_world.h"

using namespace velkor;
using namespace velkor::test;
using namespace std::chrono_literals;

namespace {

constexpr const char* kSalt = "0123456789abcdef0123456789abcdef";

nlohmann::json auth(const std::string& pwd) { return encodeAuth(pwd); }

nlohmann::json profile(const std::string& first, const std::string& last) {
    profileInfo p;
    p.firstName = first;
    p.lastName = last;
    return encodeProfileInfo(p);
}

}  // namespace

TEST_F(RuntimeWorld, NewSessionPromptsOnceWithViewerAndProfile) {
    auto rt = startedRuntime();
    auto viewer = newViewer("operator-1");
    const std::string sid = openSession(viewer, rt->agentID(),
                                        {{"viewer_profile", profile("  Anna ", "Smith")},
                                         {"VIEWER_PROFILE", profile("", "Smith-Jones\n")},
                                         {"auth", auth("guess")}});
    ASSERT_TRUE(rec->waitFor([&] { return !rec->prompts.empty(); }));
    std::this_thread::sleep_for(1s);  // several more ticks of the pending task
    EXPECT_EQ(rec->promptCount(sid), 1u);
    EXPECT_EQ(rec->prompts.front(), std::make_pair(sid, viewer.id));

    // Later signals overwrite the fields they carry; every field is trimmed.
    auto p = rt->getPendingProfile(sid);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->firstName, "Anna");
    EXPECT_EQ(p->lastName, "Smith-Jones");
    // Without a password nothing is posted and the password check declines at once.
    EXPECT_TRUE(agentSignalTypes(viewer, sid).empty());
    EXPECT_FALSE(rt->tryAutoAcceptWithPassword(sid));
    EXPECT_EQ(rec->countLog("auth:"), 0u);
    EXPECT_EQ(rec->sessionCount(sid), 0u);

    rt->clearPendingProfile(sid);
    EXPECT_FALSE(rt->getPendingProfile(sid).has_value());
}

TEST_F(RuntimeWorld, PasswordNoticePostedOnceAndWrongThenRightAccepts) {
    auto [id, secret] = registerAgentDirectly();
    auto viewer = newViewer("operator-2");
    // Signals are in place before the agent looks: a wrong password first, the right one
    // (typed with blanks) second.
    const std::string sid = openSession(viewer, id,
                                        {{"viewer_profile", profile("Ivan", "")},
                                         {"auth", auth("wrong")},
                                         {"Auth", auth("  right horse ")}});
    const std::string slow = openSession(newViewer("operator-3"), id, {{"auth", auth("nope")}});

    auto rt = makeRuntime(id, secret);
    rt->setPassword(derivePasswordHash("right horse", kSalt), kSalt);
    ASSERT_TRUE(rt->start().ok());

    ASSERT_TRUE(rec->waitFor([&] { return std::count(rec->sessionsRun.begin(), rec->sessionsRun.end(), sid) == 1; }));
    EXPECT_TRUE(rec->hasLog("auth: password matched, auto-accept " + sid));
    EXPECT_EQ(rec->promptCount(sid), 0u);
    auto accepted = waitAccepted(*http, url, sid, 10s, viewer.id, viewer.secret);
    EXPECT_TRUE(accepted.ok()) << accepted.error().text();
    auto last = rt->getLastAccepted();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->sid, sid);
    EXPECT_EQ(last->viewerID, viewer.id);
    // Auto-accepted before its profile was looked up; the banner asks for it directly.
    EXPECT_TRUE(last->profile.empty());
    auto fetched = rt->fetchViewerProfile(sid);
    ASSERT_TRUE(fetched.has_value());
    EXPECT_EQ(fetched->firstName, "Ivan");

    // The wrong-password session stays pending and prompts; its notice goes out exactly once
    // however long it waits.
    ASSERT_TRUE(rec->waitFor([&] { return !rec->prompts.empty(); }));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(rec->promptCount(slow), 1u);
    auto types = agentSignalTypes(viewer, sid);
    EXPECT_EQ(std::count(types.begin(), types.end(), "auth_required"), 1);
}

TEST_F(RuntimeWorld, HashWithoutSaltNotifiesButNeverAutoAccepts) {
    auto [id, secret] = registerAgentDirectly();
    auto viewer = newViewer("operator-4");
    const std::string sid = openSession(viewer, id, {{"auth", auth("right horse")}});
    auto rt = makeRuntime(id, secret);
    rt->setPassword(derivePasswordHash("right horse", kSalt), "");
    ASSERT_TRUE(rt->start().ok());
    ASSERT_TRUE(rec->waitFor([&] { return !rec->prompts.empty(); }));
    EXPECT_EQ(rec->prompts.front().first, sid);
    EXPECT_EQ(rec->sessionCount(sid), 0u);
    auto types = agentSignalTypes(viewer, sid);
    EXPECT_EQ(std::count(types.begin(), types.end(), "auth_required"), 1);
}

TEST_F(RuntimeWorld, PasswordGuessingIsLimited) {
    auto [id, secret] = registerAgentDirectly();
    auto guesser = newViewer("guesser");
    auto honest = newViewer("honest");
    // Session 1: more wrong candidates than a session may present; the right one comes too late.
    const std::string s1 = openSession(guesser, id,
                                       {{"auth", auth("a")}, {"auth", auth("b")}, {"auth", auth("c")},
                                        {"auth", auth("right horse")}});
    // Session 2: one more wrong password from the same viewer locks it out.
    const std::string s2 = openSession(guesser, id, {{"auth", auth("d")}});

    auto rt = makeRuntime(id, secret, [](agentRuntimeOptions& o) {
        o.auth.attemptsPerSession = 3;
        o.auth.failedSessionsPerViewer = 2;
    });
    rt->setPassword(derivePasswordHash("right horse", kSalt), kSalt);
    ASSERT_TRUE(rt->start().ok());
    ASSERT_TRUE(rec->waitFor([&] { return rec->prompts.size() >= 2; }));
    EXPECT_EQ(rec->sessionCount(s1), 0u);
    EXPECT_EQ(rec->sessionCount(s2), 0u);
    EXPECT_EQ(rec->countLog("auth: password attempt limit reached for session " + s1), 1u);
    EXPECT_EQ(rec->countLog("auth: too many wrong passwords from viewer \"" + guesser.id + "\""), 1u);

    // Even the right password no longer opens the door for that viewer: the user decides.
    const std::string s3 = openSession(guesser, id, {{"auth", auth("right horse")}});
    ASSERT_TRUE(rec->waitFor([&] {
        return std::any_of(rec->prompts.begin(), rec->prompts.end(), [&](const auto& p) { return p.first == s3; });
    }));
    EXPECT_EQ(rec->sessionCount(s3), 0u);
    EXPECT_GE(rec->countLog("auth: auto-accept paused for viewer"), 1u);

    // Another viewer with the right password is still accepted.
    const std::string s4 = openSession(honest, id, {{"auth", auth("right horse")}});
    ASSERT_TRUE(rec->waitFor([&] { return std::count(rec->sessionsRun.begin(), rec->sessionsRun.end(), s4) == 1; }));
    EXPECT_EQ(rec->promptCount(s4), 0u);
}
