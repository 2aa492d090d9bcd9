/*
 * Gives the broker contract tests short calls over its HTTP API. BrokerApi holds a reference to a
 * running BrokerProcess, builds each request URL from its base URL and each JSON body in a fixed
 * key order; the Raw calls return the HttpResult as it is, while registerClient and createSession
 * also add test expectations and extract the id. Clients authenticate with the id and secret
 * returned by registration, so registration has to come before sessions, heartbeats and signals.
 * SharedBrokerTest keeps one broker per suite in a static pointer that lives from the suite's
 * setup to its teardown.
 */
#pragma once
// Small helpers over the broker's HTTP API for the contract tests.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http_client.h"
#include "support/broker_process.h"

namespace velkor::test {

// `machineId` is kept with the credentials because the heartbeat sends it back alongside the id.
struct Identity {
    std::string id;
    std::string secret;
    std::string machineId;
};

// X-Client-ID + X-Client-Secret.
inline Headers creds(const Identity& who) { return {{"X-Client-ID", who.id}, {"X-Client-Secret", who.secret}}; }

// Options for suites that register many clients from one address: rate limits off.
inline BrokerOptions unlimitedBroker(std::vector<std::string> more = {}) {
    // The zero rates come first and the caller's `more` arguments are appended after them.
    BrokerOptions o;
    o.extraArgs = {"--register-rate", "0", "--session-rate", "0"};
    o.extraArgs.insert(o.extraArgs.end(), more.begin(), more.end());
    return o;
}

class BrokerApi {
public:
    // Only a reference is kept, so the broker must outlive every BrokerApi made from it.
    explicit BrokerApi(const BrokerProcess& broker) : broker_(broker) {}

    std::string url(const std::string& path) const { return broker_.baseUrl() + path; }

    HttpResult registerRaw(const std::string& role, const std::string& machineId, const std::string& name = "Test",
                           const Headers& headers = {}) const {
        // ordered_json keeps the keys in the order written here, so the request body is the same
        // on every run.
        nlohmann::ordered_json body{{"role", role}, {"display_name", name}, {"machine_id", machineId}};
        return httpPost(url("/api/v1/client/register"), body.dump(), headers);
    }

    // Registers a new client and answers its identity (fails the test when that does not work).
    Identity registerClient(const std::string& role, const std::string& machineId, const std::string& name = "Test") const {
        // On a failed registration the expectations fail, but an Identity is still returned, with
        // an empty id and secret and the machine id filled in.
        auto r = registerRaw(role, machineId, name);
        EXPECT_EQ(r.status, 200) << r.body;
        auto j = r.json();
        Identity who;
        if (j.is_object()) {
            who.id = j["client"].value("id", "");
            who.secret = j.value("client_secret", "");
        }
        who.machineId = machineId;
        EXPECT_FALSE(who.id.empty()) << r.body;
        EXPECT_FALSE(who.secret.empty()) << r.body;
        return who;
    }

    HttpResult heartbeat(const Identity& who) const {
        nlohmann::ordered_json body{{"id", who.id}, {"machine_id", who.machineId}};
        return httpPost(url("/api/v1/client/heartbeat"), body.dump(), creds(who));
    }

    HttpResult createSessionRaw(const Identity& viewer, const std::string& agentId) const {
        nlohmann::ordered_json body{{"agent_id", agentId}, {"viewer_id", viewer.id}};
        return httpPost(url("/api/v1/sessions"), body.dump(), creds(viewer));
    }

    std::string createSession(const Identity& viewer, const std::string& agentId) const {
        auto r = createSessionRaw(viewer, agentId);
        EXPECT_EQ(r.status, 200) << r.body;
        auto j = r.json();
        // An empty id is answered when the reply has no session object, and the expectation below
        // reports the body.
        std::string sid = j.is_object() && j.contains("session") ? j["session"].value("id", "") : "";
        EXPECT_FALSE(sid.empty()) << r.body;
        return sid;
    }

    // Reading a session sends no credentials.
    HttpResult getSession(const std::string& sid) const { return httpGet(url("/api/v1/sessions/" + sid)); }

    std::string sessionStatus(const std::string& sid) const {
        auto j = getSession(sid).json();
        // An empty status covers both a failed request and a reply with no session.
        return j.is_object() && j.contains("session") ? j["session"].value("status", "") : "";
    }

    // `what` becomes the last path segment of the session's URL; the body is empty unless one is
    // given.
    HttpResult action(const std::string& sid, const std::string& what, const Identity& who,
                      const std::string& body = {}) const {
        return httpPost(url("/api/v1/sessions/" + sid + "/" + what), body, creds(who));
    }

    HttpResult postSignal(const std::string& sid, const Headers& headers, const std::string& type,
                          const std::string& payload) const {
        nlohmann::ordered_json body{{"type", type}, {"payload", payload}};
        return httpPost(url("/api/v1/sessions/" + sid + "/signals"), body.dump(), headers);
    }

    HttpResult getSignals(const std::string& sid, const Headers& headers, const std::string& query = "",
                          long timeoutMs = 30000) const {
        return httpGet(url("/api/v1/sessions/" + sid + "/signals" + (query.empty() ? "" : "?" + query)), headers,
                       timeoutMs);
    }

private:
    const BrokerProcess& broker_;
};

// One broker for a whole suite: started before its first case, stopped after its last. The
// suite names its options: `static BrokerOptions brokerOptions()`.
template <class Suite>
class SharedBrokerTest : public ::testing::Test {
protected:
    // The pointer is set before start(), so TearDownTestSuite deletes the broker even when
    // starting it failed.
    static void SetUpTestSuite() {
        broker_ = new BrokerProcess(Suite::brokerOptions());
        auto st = broker_->start();
        ASSERT_TRUE(st.ok()) << st.error().text();
    }
    static void TearDownTestSuite() {
        // Resetting to nullptr leaves the static empty once the suite has ended.
        delete broker_;
        broker_ = nullptr;
    }
    // Each call makes a new BrokerApi over the shared broker, valid only between the suite's setup
    // and teardown.
    BrokerApi api() const { return BrokerApi(*broker_); }

    // `static inline` in a template gives each Suite its own pointer, so two suites never share a
    // broker.
    static inline BrokerProcess* broker_ = nullptr;
};

}  // namespace velkor::test
