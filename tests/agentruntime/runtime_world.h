#pragma once
// A real broker, private user folders, a viewer, and agent runtimes whose callbacks record what
// they were told. Accepted sessions run a stand-in that waits until it is stopped or released.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/runtime.h"
#include "support/broker_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace velkor::test {

// Everything the runtime's callbacks and session runner saw.
struct RuntimeRecord {
    std::mutex mu;
    std::condition_variable_any cv;
    std::vector<std::string> logs;
    std::vector<std::string> statuses;  // "status" or "status: err"
    std::vector<std::pair<std::string, std::string>> prompts;  // sid, viewer ID
    std::vector<std::string> sessionsRun;
    std::vector<std::tuple<std::string, std::string, std::string>> secrets;
    bool releaseSessions = false;

    void add(std::vector<std::string>& to, std::string v);
    // Waits (up to `timeout`) until `pred` holds under the lock.
    bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool hasLog(const std::string& line);
    size_t countLog(const std::string& needle);
    // For predicates of waitFor, which run under the lock.
    size_t countLogUnlocked(const std::string& needle) const;
    std::vector<std::string> statusList();
    size_t promptCount(const std::string& sid);
    size_t sessionCount(const std::string& sid);
    void release();
};

struct ViewerClient {
    std::string id;
    std::string secret;
};

class RuntimeWorld : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A runtime with fast tasks; `cachedID`/`cachedSecret` as the entry would pass them.
    std::shared_ptr<agentRuntime> makeRuntime(const std::string& cachedID, const std::string& cachedSecret,
                                              const std::function<void(agentRuntimeOptions&)>& tune = {});
    // Registers the agent machine directly (as an earlier run would have): ID and secret.
    std::pair<std::string, std::string> registerAgentDirectly();
    // A started runtime whose identity was registered beforehand.
    std::shared_ptr<agentRuntime> startedRuntime(const std::function<void(agentRuntimeOptions&)>& tune = {});

    ViewerClient newViewer(const std::string& machine);
    // Creates a session from `viewer` to `agentID` and posts the given signals (type, payload).
    std::string openSession(const ViewerClient& viewer, const std::string& agentID,
                            const std::vector<std::pair<std::string, nlohmann::json>>& signals = {});
    // Signals the agent posted to the session, by type.
    std::vector<std::string> agentSignalTypes(const ViewerClient& viewer, const std::string& sid);
    // Requests in the broker's access log whose request line contains `needle`.
    size_t requestCount(const std::string& needle) const;

    static constexpr const char* kMachine = "machine-under-test:agent";

    BrokerProcess broker{BrokerOptions{{}, "", {"--register-rate", "0", "--session-rate", "0"}}};
    TempDir home;
    testing::ScopedEnv env;
    std::string url;
    std::shared_ptr<const HttpClient> http = std::make_shared<const HttpClient>(std::chrono::seconds(30));
    std::shared_ptr<RuntimeRecord> rec = std::make_shared<RuntimeRecord>();
    std::vector<std::shared_ptr<agentRuntime>> runtimes;
};

}  // namespace velkor::test
