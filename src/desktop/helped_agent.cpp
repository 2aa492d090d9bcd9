/*
 * Adapts the desktop's agent runtime to the helpedAgent interface the helped windows use. Most
 * calls forward to the runtime unchanged. Listing pending sessions and finishing a session instead
 * call the broker's HTTP functions with the runtime's client, broker URL, agent ID and client
 * secret.
 */
#include "agent/session_cancel.h"
#include "broker/session_api.h"
#include "desktop/helped_ports.h"

namespace velkor {
namespace {

class runtimeAgent final : public helpedAgent {
public:
    explicit runtimeAgent(std::shared_ptr<agentRuntime> rt) : rt_(std::move(rt)) {}

    std::optional<profileInfo> getPendingProfile(const std::string& sid) override { return rt_->getPendingProfile(sid); }
    Result<std::string> getSessionViewer(const std::string& sid) override { return rt_->getSessionViewer(sid); }
    std::optional<profileInfo> fetchViewerProfile(const std::string& sid) override { return rt_->fetchViewerProfile(sid); }
    void acceptPending(const std::string& sid) override { rt_->acceptPending(sid); }
    void rejectPending(const std::string& sid) override { rt_->rejectPending(sid); }
    std::optional<acceptedSession> getLastAccepted() override { return rt_->getLastAccepted(); }

    Result<std::vector<std::string>> pendingSessions() override {
        return listPendingSessionsAgent(*rt_->httpClient(), rt_->brokerURL(), rt_->agentID(), rt_->clientSecret());
    }

    // True only when all four values finishSession passes to the broker are present.
    bool canFinish() override {
        return rt_->httpClient() && !rt_->brokerURL().empty() && !rt_->agentID().empty() && !rt_->clientSecret().empty();
    }

    Status finishSession(const std::string& sid, const std::string& reason) override {
        // The local answerer is cancelled before the broker request is made, so the local teardown
        // happens whatever the request returns.
        cancelSessionAnswerer(sid);
        return finishSessionRequest(*rt_->httpClient(), rt_->brokerURL(), sid, rt_->agentID(), rt_->clientSecret(), reason);
    }

private:
    std::shared_ptr<agentRuntime> rt_;
};

}  // namespace

std::shared_ptr<helpedAgent> runtimeHelpedAgent(std::shared_ptr<agentRuntime> runtime) {
    // A null runtime gives a null adapter instead of an object whose every call would go through a
    // null pointer.
    if (!runtime) return nullptr;
    return std::make_shared<runtimeAgent>(std::move(runtime));
}

}  // namespace velkor
