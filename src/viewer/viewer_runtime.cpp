/*
 * Carries one connect attempt through the broker. It registers as a viewer, settles a secret (a
 * new one from the broker, which is saved, or the saved copy), creates the session, posts the
 * profile, password and codec, and waits for acceptance. The viewer ID, secret, session ID and
 * auth answer are set under mu_ during connectTo and read by the signal calls from other threads.
 * The control sender has its own shared mutex, so input sends can run together while
 * setControlSend replaces it.
 */
#include "viewer/viewer_runtime.h"

#include "broker/session_api.h"
#include "broker/signal_messages.h"
#include "core/cancel.h"
#include "core/strings.h"
#include "system/config.h"
#include "system/secrets.h"
#include "viewer/profile.h"

namespace velkor {

viewerRuntime::viewerRuntime(viewerRuntimeOptions opts)
    : opts_(std::move(opts)),
      http_(std::make_shared<const HttpClient>(kViewerHttpTimeout)),
      shortHttp_(std::make_shared<const HttpClient>(kViewerShortPollTimeout)) {}

std::string viewerRuntime::viewerID() const {
    std::lock_guard lock(mu_);
    return viewerID_;
}

std::string viewerRuntime::viewerSecret() const {
    std::lock_guard lock(mu_);
    return viewerSecret_;
}

std::string viewerRuntime::sessionID() const {
    std::lock_guard lock(mu_);
    return sessionID_;
}

bool viewerRuntime::authRequiredAnswer() const {
    std::lock_guard lock(mu_);
    return authRequired_;
}

// The record's name and machine ID belong to this machine's agent (the next start reads them):
// the viewer identity is stored next to them without changing them.
Status viewerRuntime::keepIdentity(const registerViewerResult& reg) {
    auto cfg = loadConfig();
    std::string name = cfg.ok() ? cfg->name : std::string();
    // A blank machine ID in the config falls back to the runtime's base machine ID; a config that
    // fails to load also gives an empty name.
    std::string machine = cfg.ok() && !trim(cfg->machineID).empty() ? cfg->machineID : opts_.baseMachineID;
    return persistViewerSecret(opts_.brokerURL, name, machine, reg.id, reg.clientSecret, reg.secretIssuedAt);
}

viewerConnectResult viewerRuntime::connectTo(const std::string& agentID, const std::string& password,
                                             const std::function<void(const std::string& sid)>& onSessionCreated) {
    // Registers under machineID(), which is the base ID plus ":viewer", on the 30 s client.
    auto reg = registerViewer(*http_, opts_.brokerURL, kViewerDisplayName, machineID());
    if (!reg.ok()) return {"", "", reg.error()};

    std::string secret = trim(reg->clientSecret);
    // A non-empty secret means the broker issued a new one. It is stored, and a failure to store
    // is only logged while the connect goes on.
    if (!secret.empty()) {
        if (auto st = keepIdentity(*reg); !st.ok()) log("viewer: save secret error: " + st.error().text());
    } else {
        // An empty secret means the broker issued it earlier, so the saved encrypted copy is
        // decrypted. With no copy, or one that fails to decrypt, the connect ends with the viewer
        // ID and no session.
        auto cfg = loadConfig();
        if (cfg.ok() && !trim(cfg->viewerSecretEnc).empty()) {
            if (auto plain = unprotectSecret(trim(cfg->viewerSecretEnc)); plain.ok()) secret = trim(*plain);
        }
        if (secret.empty()) return {reg->id, "", Error(kNoCachedViewerSecret)};
    }
    {
        // The identity is published before createSession, so authRequired and postSignal, called
        // from the callback and the console's watch task, use it.
        std::lock_guard lock(mu_);
        viewerID_ = reg->id;
        viewerSecret_ = secret;
    }
    const std::string vid = reg->id;

    log("viewer id: " + vid);
    log("viewer: create session to agent " + agentID);
    auto sid = createSession(*http_, opts_.brokerURL, agentID, vid, secret);
    if (!sid.ok()) return {vid, "", sid.error()};
    {
        std::lock_guard lock(mu_);
        sessionID_ = *sid;
    }
    log("session id: " + *sid);
    log("wait accept...");
    // The callback runs on this thread before the profile, password and codec posts, so the caller
    // can show the session before those broker calls.
    if (onSessionCreated) onSessionCreated(*sid);

    sendViewerProfileSignal(*sid);
    // The probe runs after the profile post; a request that arrives later is left to the caller to
    // notice.
    const bool authAsked = authRequired(*sid);
    {
        std::lock_guard lock(mu_);
        authRequired_ = authAsked;
    }
    // Failures of these posts leave the connection going: the agent may still accept.
    if (!trim(password).empty()) (void)postSignal(*sid, "auth", encodeAuth(password));
    if (!opts_.codec.empty()) (void)postSignal(*sid, "codec", encodeValuePayload(opts_.codec));

    // The wait ends early on a stop of this thread's stop scope. On failure or timeout the session
    // ID is still returned, so the caller can mark that session.
    Status accepted = waitAccepted(*http_, opts_.brokerURL, *sid, opts_.acceptLimit, vid, secret, currentStopToken());
    if (!accepted.ok()) return {vid, *sid, accepted};
    log("session accepted");
    if (authAsked) log("auth required by remote agent");
    return {vid, *sid, {}};
}

bool viewerRuntime::authRequired(const std::string& sid) const {
    std::string vid = viewerID();
    if (sid.empty() || vid.empty()) return false;
    return velkor::authRequired(*http_, opts_.brokerURL, sid, vid, viewerSecret());
}

void viewerRuntime::sendViewerProfileSignal(const std::string& sid) const {
    if (sid.empty() || viewerID().empty()) return;
    profileInfo p = loadLocalProfileInfo();
    if (p.empty()) return;
    if (auto st = postSignal(sid, "viewer_profile", encodeProfileInfo(p, /*allKeys=*/true)); !st.ok()) {
        log("viewer_profile post error: " + st.error().text());
    }
}

Status viewerRuntime::postSignal(const std::string& sid, const std::string& type, const nlohmann::json& payload) const {
    return postSignalViewer(*http_, opts_.brokerURL, sid, viewerID(), viewerSecret(), type, payload);
}

Result<std::vector<signalObj>> viewerRuntime::getSignals(const std::string& sid, int64_t after, int64_t waitMS) const {
    const HttpClient& http = waitMS <= 0 ? *shortHttp_ : *http_;
    return getSignalsViewer(http, opts_.brokerURL, sid, viewerID(), viewerSecret(), after, waitMS);
}

Result<turnResp> viewerRuntime::turn() const { return getTurn(*http_, opts_.brokerURL, viewerID(), viewerSecret()); }

void viewerRuntime::setControlSend(ControlSend fn) {
    std::unique_lock lock(controlMu_);
    controlSend_ = std::move(fn);
}

Status viewerRuntime::sendInputJSON(std::string_view text) const {
    ControlSend send;
    {
        std::shared_lock lock(controlMu_);
        // The sender is copied under a shared lock and called outside it, so a slow send does not
        // hold up setControlSend.
        send = controlSend_;
    }
    if (!send) return {};
    return send(text);
}

}  // namespace velkor
