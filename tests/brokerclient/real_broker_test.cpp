// The broker client against the real velkor-broker on loopback: a whole session's road from
// registration to finish, signals both ways, and the credential checks our calls rely on.
#include <gtest/gtest.h>

#include <algorithm>

#include "broker/client_api.h"
#include "broker/session_api.h"
#include "broker/signal_api.h"
#include "broker/signal_messages.h"
#include "support/broker_process.h"

using namespace velkor;

namespace {

// Each test starts its own broker process and registers one agent and one viewer, keeping their
// ids and secrets for the calls under test.
class RealBroker : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker.start().ok());
        // Every call in these tests goes through this base, so each API function must accept a
        // base that ends in "/".
        base = broker.baseUrl() + "/";  // trailing slash on purpose
        auto agent = registerClient(http, base, "agent-one", "mach-1");
        ASSERT_TRUE(agent.ok()) << agent.error().text();
        agentID = agent->client.id;
        agentSecret = agent->clientSecret;
        auto viewer = registerViewer(http, base, "Viewer", "mach-2:viewer");
        ASSERT_TRUE(viewer.ok()) << viewer.error().text();
        viewerID = viewer->id;
        viewerSecret = viewer->clientSecret;
        // Both secrets must be present because every later call authenticates with them.
        ASSERT_FALSE(agentSecret.empty());
        ASSERT_FALSE(viewerSecret.empty());
    }

    static bool contains(const std::vector<std::string>& v, const std::string& s) {
        return std::find(v.begin(), v.end(), s) != v.end();
    }

    // The broker is given one TURN URL and a shared secret; the TURN test expects exactly that URL
    // list back.
    test::BrokerProcess broker{test::BrokerOptions{{"turn:127.0.0.1:3478?transport=udp"}, "turn-shared-secret", {}}};
    HttpClient http{std::chrono::seconds(30)};
    std::string base, agentID, agentSecret, viewerID, viewerSecret;
};

}  // namespace

TEST_F(RealBroker, RegistrationHeartbeatPresenceAndTurn) {
    // Agent ids are expected to be six characters long.
    EXPECT_EQ(agentID.size(), 6u) << agentID;
    // Registering the same name and machine again returns the existing id rather than creating a
    // new client.
    auto again = registerClient(http, base, "agent-one", "mach-1");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->client.id, agentID);
    EXPECT_EQ(again->clientSecret, "");  // issued once per client
    EXPECT_FALSE(again->client.createdAt.empty());

    // After a heartbeat, the presence lookup must report the agent online.
    ASSERT_TRUE(sendHeartbeat(http, base, agentID, "mach-1", agentSecret).ok());
    EXPECT_TRUE(fetchClientOnline(&http, base, agentID));

    auto turn = getTurn(http, base, agentID, agentSecret);
    ASSERT_TRUE(turn.ok()) << turn.error().text();
    EXPECT_EQ(turn->urls, std::vector<std::string>{"turn:127.0.0.1:3478?transport=udp"});
    EXPECT_FALSE(turn->username.empty());
    EXPECT_FALSE(turn->credential.empty());

    // A wrong secret must be refused, with the error prefixed "turn failed: ".
    auto wrong = getTurn(http, base, agentID, "not-the-secret");
    ASSERT_FALSE(wrong.ok());
    EXPECT_TRUE(wrong.error().text().starts_with("turn failed: ")) << wrong.error().text();
    // An unknown client id fails, and the error carries the HTTP status as "status=".
    auto unknown = sendHeartbeat(http, base, "999999999", "mach-x", "whatever");
    ASSERT_FALSE(unknown.ok());
    EXPECT_NE(unknown.error().text().find("status="), std::string::npos) << unknown.error().text();
}

TEST_F(RealBroker, SessionRoadFromCreationToFinishWithSignalsBothWays) {
    auto sid = createSession(http, base, agentID, viewerID, viewerSecret);
    ASSERT_TRUE(sid.ok()) << sid.error().text();

    // The new session must appear in both pending-session listings for the agent.
    auto pending = listPendingSessions(http, base, agentID, agentSecret);
    ASSERT_TRUE(pending.ok()) << pending.error().text();
    EXPECT_TRUE(contains(*pending, *sid));
    auto pendingDesk = listPendingSessionsAgent(http, base, agentID, agentSecret);
    ASSERT_TRUE(pendingDesk.ok()) << pendingDesk.error().text();
    EXPECT_TRUE(contains(*pendingDesk, *sid));
    // The agent can look up which viewer asked for the session.
    auto viewerOf = getSessionViewer(http, base, *sid, agentID, agentSecret);
    ASSERT_TRUE(viewerOf.ok()) << viewerOf.error().text();
    EXPECT_EQ(*viewerOf, viewerID);

    // Before acceptance: the viewer's first signals, and the agent runtime's password notice.
    ASSERT_TRUE(postSignalViewer(http, base, *sid, viewerID, viewerSecret, signal_type::viewerProfile,
                                 encodeProfileInfo({"", "Ann", "", "", "", ""}, true))
                    .ok());
    // authRequired turns from false to true only once the agent has posted its authRequired
    // signal.
    EXPECT_FALSE(authRequired(http, base, *sid, viewerID, viewerSecret));
    ASSERT_TRUE(postSignalAgent(http, base, *sid, agentID, agentSecret, signal_type::authRequired, encodeAuthRequired())
                    .ok());
    EXPECT_TRUE(authRequired(http, base, *sid, viewerID, viewerSecret));
    auto first = getSignalsAgent(http, base, *sid, agentID, agentSecret);
    ASSERT_TRUE(first.ok()) << first.error().text();
    // The agent sees both early signals, the viewer profile first; the id of the second one serves
    // as the cursor for later reads.
    ASSERT_EQ(first->size(), 2u);
    EXPECT_EQ((*first)[0].type, "viewer_profile");
    profileInfo p;
    ASSERT_TRUE(decodeProfileInfo((*first)[0].payload, p).ok());
    EXPECT_EQ(p.firstName, "Ann");

    // After acceptance the viewer's wait succeeds within 10 s, and the session leaves the pending
    // list.
    ASSERT_TRUE(acceptSession(http, base, *sid, agentID, agentSecret).ok());
    ASSERT_TRUE(waitAccepted(http, base, *sid, std::chrono::seconds(10), viewerID, viewerSecret).ok());
    auto after = listPendingSessions(http, base, agentID, agentSecret);
    ASSERT_TRUE(after.ok());
    EXPECT_FALSE(contains(*after, *sid));

    // Offer from the viewer, answer from the agent, each read with its cursor.
    ASSERT_TRUE(postSignalViewer(http, base, *sid, viewerID, viewerSecret, signal_type::offer,
                                 encodeSessionDescription({"offer", "v=0\r\n"}))
                    .ok());
    // Reading after the cursor returns only the offer posted since then.
    auto agentSees = getSignals(http, base, *sid, agentID, agentSecret, (*first)[1].id);
    ASSERT_TRUE(agentSees.ok()) << agentSees.error().text();
    ASSERT_EQ(agentSees->size(), 1u);
    const signalObj& offer = agentSees->front();
    EXPECT_EQ(offer.type, "offer");
    EXPECT_EQ(offer.senderRole, "viewer");
    EXPECT_EQ(offer.senderID, viewerID);
    EXPECT_EQ(offer.sessionID, *sid);
    // The stored payload is the JSON the encoder produced, with the SDP's CRLF escaped inside the
    // string.
    EXPECT_EQ(offer.payload, R"({"sdp":"v=0\r\n","type":"offer"})");
    // Signal ids increase, so a cursor skips everything already read.
    EXPECT_GT(offer.id, (*first)[1].id);

    ASSERT_TRUE(postSignal(http, base, *sid, agentID, agentSecret, signal_type::answer,
                           encodeSessionDescription({"answer", "v=0\r\n"}))
                    .ok());
    // The viewer reads from the offer's id onward and so sees only the agent's answer.
    auto viewerSees = getSignalsViewer(http, base, *sid, viewerID, viewerSecret, offer.id, 5000);
    ASSERT_TRUE(viewerSees.ok()) << viewerSees.error().text();
    ASSERT_EQ(viewerSees->size(), 1u);
    EXPECT_EQ(viewerSees->front().senderRole, "agent");
    EXPECT_EQ(decodeSessionDescription(viewerSees->front().payload)->type, "answer");

    // After the agent finishes the session with reason "user", the viewer's recents list holds
    // exactly one entry, the agent.
    ASSERT_TRUE(finishSessionRequest(http, base, *sid, agentID, agentSecret, "user").ok());
    auto recents = fetchRecentsFromBroker(&http, base, viewerID, viewerSecret, {});
    ASSERT_TRUE(recents.has_value());
    ASSERT_EQ(recents->size(), 1u);
    EXPECT_EQ((*recents)[0].id, agentID);
}

TEST_F(RealBroker, RejectionEndsTheWaitAndForeignCredentialsAreRefused) {
    auto sid = createSession(http, base, agentID, viewerID, viewerSecret);
    ASSERT_TRUE(sid.ok()) << sid.error().text();
    // A wrong agent secret must make acceptance fail, with the prefix "accept failed: ".
    auto wrongAccept = acceptSession(http, base, *sid, agentID, "wrong-secret");
    ASSERT_FALSE(wrongAccept.ok());
    EXPECT_TRUE(wrongAccept.error().text().starts_with("accept failed: ")) << wrongAccept.error().text();
    // A viewer signal posted with a wrong secret must be refused as well.
    EXPECT_FALSE(postSignalViewer(http, base, *sid, viewerID, "wrong-secret", "codec", encodeValuePayload("h264")).ok());

    ASSERT_TRUE(rejectSessionRequest(http, base, *sid, agentID, agentSecret).ok());
    // Rejection ends the viewer's wait with the exact error "session rejected", well before the 10
    // s limit.
    auto waited = waitAccepted(http, base, *sid, std::chrono::seconds(10), viewerID, viewerSecret);
    ASSERT_FALSE(waited.ok());
    EXPECT_EQ(waited.error().text(), "session rejected");

    // A fresh session can still be created after a rejection and accepted through
    // acceptSessionRequest.
    auto second = createSession(http, base, agentID, viewerID, viewerSecret);
    ASSERT_TRUE(second.ok());
    ASSERT_TRUE(acceptSessionRequest(http, base, *second, agentID, agentSecret).ok());
    ASSERT_TRUE(waitAccepted(http, base, *second, std::chrono::seconds(10), viewerID, viewerSecret).ok());
}
