// Registration, heartbeats and presence over real HTTP.
#include <gtest/gtest.h>

#include <regex>

#include "broker_api.h"

namespace velkor::test {
namespace {

// Tests the broker's client registration, heartbeat and presence endpoints over HTTP, both through
// the api() helpers (registerRaw, registerClient, heartbeat) and through raw httpPost/httpGet
// against api().url. Each test checks status codes and JSON fields of the answers. Registering the
// same role and machine id again returns the same client, so each test uses its own machine ids
// (m-reg-1, m-name-1, m-hb-1 and so on) to keep its clients apart from those of other tests. The
// fixture's broker options come from brokerOptions, which returns unlimitedBroker().
class ClientsTest : public SharedBrokerTest<ClientsTest> {
public:
    static BrokerOptions brokerOptions() { return unlimitedBroker(); }
};

// Only the first registration for a role and machine id returns a 64-character secret. A repeat
// gets the same id, an empty client_secret and secret_present still true. Another role on the same
// machine id yields a distinct client with a secret of its own.
TEST_F(ClientsTest, RegistrationIssuesSixDigitIdAndSecretOnce) {
    auto first = api().registerRaw("agent", "m-reg-1:agent", "Desk One");
    ASSERT_EQ(first.status, 200) << first.body;
    auto j = first.json();
    const auto& c = j["client"];
    // std::regex_match must match the whole string, so this accepts exactly six digits and nothing
    // else.
    EXPECT_TRUE(std::regex_match(c["id"].get<std::string>(), std::regex("[0-9]{6}")));
    EXPECT_EQ(c["role"], "agent");
    EXPECT_EQ(c["display_name"], "Desk One");
    EXPECT_EQ(c["machine_id"], "m-reg-1:agent");
    EXPECT_FALSE(c["created_at"].get<std::string>().empty());
    EXPECT_TRUE(c.contains("last_seen"));
    EXPECT_TRUE(c["online"].is_boolean());
    const std::string secret = j["client_secret"];
    EXPECT_EQ(secret.size(), 64u);  // 256 bits as hex
    EXPECT_FALSE(j["secret_issued_at"].get<std::string>().empty());
    EXPECT_EQ(j["secret_present"], true);

    // Same role and machine: same client, no secret this time.
    auto again = api().registerRaw("agent", "m-reg-1:agent", "Desk One").json();
    EXPECT_EQ(again["client"]["id"], c["id"]);
    // `again` is non-const, so operator[] on a missing key would yield null and fail this check;
    // the field must be present as an empty string.
    EXPECT_EQ(again["client_secret"], "");
    EXPECT_EQ(again["secret_present"], true);

    // Another role on the same machine is another client.
    auto viewer = api().registerRaw("viewer", "m-reg-1:agent").json();
    EXPECT_NE(viewer["client"]["id"], c["id"]);
    EXPECT_FALSE(viewer["client_secret"].get<std::string>().empty());
}

// A registration for an existing machine id without credentials leaves the display name unchanged.
// Only one carrying the creds(who) headers renames the client, and even then no new secret is
// issued.
TEST_F(ClientsTest, DisplayNameChangesOnlyWithTheClientsSecret) {
    Identity who = api().registerClient("agent", "m-name-1", "Old Name");
    auto anonymous = api().registerRaw("agent", "m-name-1", "Hijacked").json();
    EXPECT_EQ(anonymous["client"]["display_name"], "Old Name");
    auto proven = api().registerRaw("agent", "m-name-1", "New Name", creds(who)).json();
    EXPECT_EQ(proven["client"]["display_name"], "New Name");
    EXPECT_EQ(proven["client_secret"], "");
}

// httpPost adds Content-Type only for a non-empty body, so the empty-body case arrives with no
// Content-Type. Every case must still get 400 with an "error" key.
TEST_F(ClientsTest, RegistrationRejectsBadBodies) {
    struct Case {
        const char* name;
        std::string body;
    };
    // Each row varies one thing: unparsable JSON, a non-object, no body, an unknown role, a
    // missing or non-string machine_id, or a 300-character machine_id.
    const Case cases[] = {
        {"broken JSON", "{\"role\":"},
        {"not an object", "[1,2]"},
        {"empty body", ""},
        {"unknown role", R"({"role":"admin","display_name":"x","machine_id":"m"})"},
        {"missing machine", R"({"role":"agent","display_name":"x"})"},
        {"machine not a string", R"({"role":"agent","display_name":"x","machine_id":5})"},
        {"overlong machine", R"({"role":"agent","machine_id":")" + std::string(300, 'm') + "\"}"},
    };
    for (const auto& c : cases) {
        auto r = httpPost(api().url("/api/v1/client/register"), c.body);
        // The case name goes into the failure message so a failing row can be told apart inside
        // the loop.
        EXPECT_EQ(r.status, 400) << c.name << ": " << r.body;
        EXPECT_TRUE(r.json().contains("error")) << c.name;
    }
}

TEST_F(ClientsTest, HeartbeatNeedsTheSecretAndMarksOnline) {
    Identity agent = api().registerClient("agent", "m-hb-1");
    auto ok = api().heartbeat(agent);
    EXPECT_EQ(ok.status, 200) << ok.body;
    auto presence = httpGet(api().url("/api/v1/client/" + agent.id));
    ASSERT_EQ(presence.status, 200);
    EXPECT_EQ(presence.json()["online"], true);

    // The body names the registered agent, so only the headers differ between the cases below.
    const std::string body = R"({"id":")" + agent.id + R"(","machine_id":"m-hb-1"})";
    struct Case {
        const char* name;
        Headers headers;
        long status;
    };
    // The empty secret is sent as a header with no value, because httpRequest turns an empty value
    // into curl's "Name;" form. The last row shows that X-Agent-ID is accepted in place of
    // X-Client-ID when paired with the right secret.
    const Case cases[] = {
        {"no secret header", {{"X-Client-ID", agent.id}}, 401},
        {"empty secret", {{"X-Client-ID", agent.id}, {"X-Client-Secret", ""}}, 401},
        {"wrong secret", {{"X-Client-ID", agent.id}, {"X-Client-Secret", std::string(64, 'a')}}, 401},
        {"agent header with secret", {{"X-Agent-ID", agent.id}, {"X-Client-Secret", agent.secret}}, 200},
    };
    for (const auto& c : cases) {
        auto r = httpPost(api().url("/api/v1/client/heartbeat"), body, c.headers);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        // Only refusals have their error text checked; every 401 carries the same message whether
        // the secret is missing, empty or wrong.
        if (c.status == 401) {
            EXPECT_EQ(r.json()["error"], "invalid client credentials") << c.name;
        }
    }
}

TEST_F(ClientsTest, HeartbeatForAnUnknownClientAnswers404) {
    // The agent recognises a forgotten identity by this status.
    auto r = httpPost(api().url("/api/v1/client/heartbeat"), R"({"id":"000000","machine_id":"x"})",
                      {{"X-Client-ID", "000000"}, {"X-Client-Secret", "whatever"}});
    // An id never issued gets 404 rather than 401, even with a secret attached.
    EXPECT_EQ(r.status, 404) << r.body;
}

TEST_F(ClientsTest, HeartbeatForAnotherClientIsForbidden) {
    Identity a = api().registerClient("agent", "m-hb-2");
    Identity b = api().registerClient("agent", "m-hb-3");
    // a's valid credentials with b's id in the body: credentials for one client do not allow a
    // heartbeat for another.
    auto r = httpPost(api().url("/api/v1/client/heartbeat"), R"({"id":")" + b.id + R"("})", creds(a));
    EXPECT_EQ(r.status, 403) << r.body;
}

TEST_F(ClientsTest, PresenceIsPublicAndHidesTheMachineId) {
    Identity agent = api().registerClient("agent", "m-presence-1", "Shown");
    auto r = httpGet(api().url("/api/v1/client/" + agent.id));
    ASSERT_EQ(r.status, 200) << r.body;
    auto j = r.json();
    EXPECT_EQ(j["id"], agent.id);
    EXPECT_EQ(j["display_name"], "Shown");
    EXPECT_TRUE(j["online"].is_boolean());
    EXPECT_FALSE(j.contains("machine_id"));
    // Searching the raw body ensures the machine id appears under no key at all, not merely not
    // under machine_id.
    EXPECT_EQ(r.body.find("m-presence-1"), std::string::npos);

    // Nine digits is longer than any issued id, so the lookup must answer 404.
    EXPECT_EQ(httpGet(api().url("/api/v1/client/999999999")).status, 404);
}

// A page in a browser (the desktop's, served from a file) asks before sending credential
// headers and must be allowed to read every answer, failures included.
TEST_F(ClientsTest, BrowsersMayCallFromAnyOrigin) {
    auto pre = httpRequest("OPTIONS", api().url("/api/v1/sessions/abc/signals"), {},
                           {{"Origin", "file://"}, {"Access-Control-Request-Method", "POST"},
                            {"Access-Control-Request-Headers", "x-viewer-id, x-client-secret, content-type"}});
    EXPECT_EQ(pre.status, 204) << pre.body;
    EXPECT_EQ(pre.headers["access-control-allow-origin"], "*");
    EXPECT_EQ(pre.headers["access-control-allow-methods"], "GET, POST");
    // find is a case-sensitive substring match, so the broker must list these exact spellings even
    // though the preflight asked in lower case.
    for (const char* h : {"X-Viewer-ID", "X-Client-ID", "X-Client-Secret", "X-Agent-ID", "Content-Type"}) {
        EXPECT_NE(pre.headers["access-control-allow-headers"].find(h), std::string::npos) << h;
    }
    Identity agent = api().registerClient("agent", "m-cors-1", "Shown");
    auto ok = httpGet(api().url("/api/v1/client/" + agent.id), {{"Origin", "file://"}});
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.headers["access-control-allow-origin"], "*");
    // A wrong secret on a session that does not exist answers 401, and even the refusal carries
    // the wildcard origin.
    auto refused = api().getSignals("no-such-session", {{"Origin", "file://"}, {"X-Client-ID", agent.id}, {"X-Client-Secret", "wrong"}});
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.headers["access-control-allow-origin"], "*");
}

}  // namespace
}  // namespace velkor::test
