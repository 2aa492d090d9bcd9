#include "runtime_world.h"

#include <algorithm>

#include "broker/client_api.h"
#include "broker/session_api.h"
#include "broker/signal_api.h"
#include "core/cancel.h"

namespace velkor::test {

void RuntimeRecord::add(std::vector<std::string>& to, std::string v) {
    {
        std::lock_guard lk(mu);
        to.push_back(std::move(v));
    }
    // Notifies after unlocking, so woken waiters do not immediately block on the mutex.
    cv.notify_all();
}

bool RuntimeRecord::waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    std::unique_lock lk(mu);
    // The predicate runs with mu held, so it must not call the locking helpers. It returns the
    // predicate's last result, false on timeout.
    return cv.wait_for(lk, timeout, pred);
}

bool RuntimeRecord::hasLog(const std::string& line) {
    std::lock_guard lk(mu);
    return std::find(logs.begin(), logs.end(), line) != logs.end();
}

size_t RuntimeRecord::countLog(const std::string& needle) {
    std::lock_guard lk(mu);
    return countLogUnlocked(needle);
}

size_t RuntimeRecord::countLogUnlocked(const std::string& needle) const {
    // Counts substring matches, not whole lines; the caller must hold mu.
    return std::count_if(logs.begin(), logs.end(), [&](const std::string& l) { return l.find(needle) != l.npos; });
}

std::vector<std::string> RuntimeRecord::statusList() {
    std::lock_guard lk(mu);
    // Returns a copy, so callers can scan it without holding the lock.
    return statuses;
}

size_t RuntimeRecord::promptCount(const std::string& sid) {
    std::lock_guard lk(mu);
    return std::count_if(prompts.begin(), prompts.end(), [&](const auto& p) { return p.first == sid; });
}

size_t RuntimeRecord::sessionCount(const std::string& sid) {
    std::lock_guard lk(mu);
    return std::count(sessionsRun.begin(), sessionsRun.end(), sid);
}

void RuntimeRecord::release() {
    {
        std::lock_guard lk(mu);
        releaseSessions = true;
    }
    cv.notify_all();
}

void RuntimeWorld::SetUp() {
    testing::isolateUserFolders(env, home.path());
    ASSERT_TRUE(broker.start().ok());
    url = broker.baseUrl();
}

void RuntimeWorld::TearDown() {
    rec->release();
    for (auto& rt : runtimes) {
        rt->stop();
        EXPECT_TRUE(rt->stopSessions(std::chrono::seconds(5)));
    }
    runtimes.clear();
}

std::shared_ptr<agentRuntime> RuntimeWorld::makeRuntime(const std::string& cachedID, const std::string& cachedSecret,
                                                        const std::function<void(agentRuntimeOptions&)>& tune) {
    agentRuntimeOptions o;
    o.http = http;
    o.brokerURL = url;
    o.name = "Front desk";
    o.machineID = kMachine;
    o.agentID = cachedID;
    o.clientSecret = cachedSecret;
    // Short periods keep pending checks and heartbeats within test timescales.
    o.pendingEvery = std::chrono::milliseconds(150);
    o.heartbeatEvery = std::chrono::milliseconds(300);
    auto r = rec;
    o.logf = [r](std::string_view line) { r->add(r->logs, std::string(line)); };
    // A status with an error is recorded as "status: error", which the tests match by prefix.
    o.onStatus = [r](const std::string& s, const std::string& err) { r->add(r->statuses, err.empty() ? s : s + ": " + err); };
    o.promptIncoming = [r](const std::string& sid, const std::string& viewer) {
        {
            std::lock_guard lk(r->mu);
            r->prompts.emplace_back(sid, viewer);
        }
        r->cv.notify_all();
    };
    // Records without notifying, so waitFor does not wake on secrets.
    o.onSecret = [r](const std::string& id, const std::string& secret, const std::string& issued) {
        std::lock_guard lk(r->mu);
        r->secrets.emplace_back(id, secret, issued);
    };
    // The session stand-in reports its progress like the real one and lasts until it is
    // stopped or the test releases it.
    o.runSession = [r](std::stop_token stop, const answererArgs& a, const LogSink&, const StatusSink& statusf) -> Status {
        // The session id is recorded and "adm_connected" reported before blocking, so tests can
        // wait on sessionsRun and then see the state.
        r->add(r->sessionsRun, a.sessionID);
        statusf("adm_connected", nullptr);
        std::unique_lock lk(r->mu);
        // Waits until release() is called or the runtime requests a stop through the token, then
        // reports success.
        r->cv.wait(lk, stop, [&] { return r->releaseSessions; });
        return {};
    };
    // tune runs last so it can override any default set above, callbacks included.
    if (tune) tune(o);
    auto rt = agentRuntime::create(std::move(o));
    runtimes.push_back(rt);
    return rt;
}

std::pair<std::string, std::string> RuntimeWorld::registerAgentDirectly() {
    auto reg = registerClient(*http, url, "Front desk", kMachine);
    EXPECT_TRUE(reg.ok()) << reg.error().text();
    // A failed registration returns an empty pair after the failure has been recorded.
    if (!reg.ok()) return {};
    return {reg->client.id, reg->clientSecret};
}

std::shared_ptr<agentRuntime> RuntimeWorld::startedRuntime(const std::function<void(agentRuntimeOptions&)>& tune) {
    auto [id, secret] = registerAgentDirectly();
    auto rt = makeRuntime(id, secret, tune);
    auto started = rt->start();
    EXPECT_TRUE(started.ok()) << started.error().text();
    return rt;
}

ViewerClient RuntimeWorld::newViewer(const std::string& machine) {
    // Viewers register under the machine name with ":viewer" appended.
    auto reg = registerViewer(*http, url, "Operator", machine + ":viewer");
    EXPECT_TRUE(reg.ok()) << reg.error().text();
    if (!reg.ok()) return {};
    return {reg->id, reg->clientSecret};
}

std::string RuntimeWorld::openSession(const ViewerClient& viewer, const std::string& agentID,
                                      const std::vector<std::pair<std::string, nlohmann::json>>& signals) {
    auto sid = createSession(*http, url, agentID, viewer.id, viewer.secret);
    EXPECT_TRUE(sid.ok()) << sid.error().text();
    if (!sid.ok()) return {};
    // Signals are posted in order and a type may repeat, which lets tests stage several passwords
    // or profiles.
    for (const auto& [type, payload] : signals) {
        auto st = postSignalViewer(*http, url, *sid, viewer.id, viewer.secret, type, payload);
        EXPECT_TRUE(st.ok()) << st.error().text();
    }
    return *sid;
}

std::vector<std::string> RuntimeWorld::agentSignalTypes(const ViewerClient& viewer, const std::string& sid) {
    auto sigs = getSignalsViewer(*http, url, sid, viewer.id, viewer.secret, 0, 0);
    EXPECT_TRUE(sigs.ok()) << sigs.error().text();
    std::vector<std::string> out;
    if (!sigs.ok()) return out;
    for (const auto& s : *sigs) {
        // Keeps only signals the agent sent, such as the "auth_required" notice.
        if (s.senderRole == "agent") out.push_back(s.type);
    }
    return out;
}

size_t RuntimeWorld::requestCount(const std::string& needle) const {
    std::string log = broker.accessLog();
    size_t n = 0;
    // Counts occurrences that do not overlap, by skipping past each match.
    for (size_t pos = 0; (pos = log.find(needle, pos)) != std::string::npos; pos += needle.size()) ++n;
    return n;
}

}  // namespace velkor::test
