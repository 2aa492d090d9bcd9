/*
 * Decides, for each pending session, whether its viewer has sent the access password. The password
 * is held only as an HMAC under a key chosen at construction. decide posts "auth_required" once
 * per session, then compares each new "auth" signal against the digest. It remembers per session
 * whether it posted and which signal IDs it checked, until forget drops that state.
 */
#include "startup/headless_gate.h"

#include "broker/signal_api.h"
#include "broker/signal_messages.h"
#include "core/crypto.h"
#include "core/fs.h"
#include "core/strings.h"

namespace velkor {

// An empty password leaves the key empty, which is exactly what passwordRequired tests.
HeadlessGate::HeadlessGate(std::string_view password) {
    if (password.empty()) return;
    auto key = randomBytes(32);
    // Without a random source the key is fixed; the digest then only hides the password less.
    key_ = key.ok() ? *key : std::string(32, '\x5a');
    digest_ = hmacSha256(key_, password);
}

bool HeadlessGate::matches(std::string_view candidate) const {
    return constantTimeEqual(hmacSha256(key_, candidate), digest_);
}

HeadlessGate::Decision HeadlessGate::decide(const HttpClient& http, const std::string& brokerURL, const std::string& sid,
                                            const std::string& agentID, const std::string& secret) {
    if (!passwordRequired()) return Decision::accept;
    SessionState& state = sessions_[sid];
    if (!state.notified) {
        auto posted = postSignalAgent(http, brokerURL, sid, agentID, secret, signal_type::authRequired, encodeAuthRequired());
        if (!posted.ok()) return Decision::wait;
        state.notified = true;
    }
    auto signals = getSignalsAgent(http, brokerURL, sid, agentID, secret);
    if (!signals.ok()) return Decision::wait;
    for (const auto& s : *signals) {
        // Types are compared trimmed and lower-cased, and a signal ID checked on an earlier call
        // is skipped, so each candidate counts once.
        if (toLower(trim(s.type)) != signal_type::auth || state.checked.count(s.id)) continue;
        if (state.checked.size() >= kAttemptsPerSession) break;
        state.checked.insert(s.id);
        auto password = decodeAuthPassword(s.payload);
        if (password.ok() && matches(trim(*password))) return Decision::accept;
    }
    // Example: three wrong candidates fill checked and give reject, while two wrong ones give wait
    // until a third arrives or the broker ends the session.
    return state.checked.size() >= kAttemptsPerSession ? Decision::reject : Decision::wait;
}

Result<std::string> readPasswordFile(const std::string& path) {
    auto text = readFile(path);
    if (!text.ok()) return Error("-password-file " + path + ": " + text.error().text());
    std::string password = trim(*text);
    if (password.empty()) return Error("-password-file " + path + ": the file is empty");
    return password;
}

}  // namespace velkor
