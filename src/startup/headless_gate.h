#pragma once
// Headless mode's optional access password (-password-file). Without one, headless mode accepts
// every session its broker lists; with one, a pending session is accepted only after its viewer
// sent the password in an "auth" signal. The gate posts "auth_required" to each new pending
// session once, checks at most a few candidates per session and rejects a session whose
// candidates were all wrong; a session whose viewer never answers stays pending until the
// broker ends it.
//
// Used from the headless loop's one thread.
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "broker/http_client.h"
#include "core/error.h"

namespace velkor {

class HeadlessGate {
public:
    enum class Decision { accept, wait, reject };
    static constexpr size_t kAttemptsPerSession = 3;

    // An empty password: every session is accepted.
    explicit HeadlessGate(std::string_view password = {});
    bool passwordRequired() const { return !key_.empty(); }

    // The decision for one pending session; broker failures answer `wait` (asked again later).
    Decision decide(const HttpClient& http, const std::string& brokerURL, const std::string& sid,
                    const std::string& agentID, const std::string& secret);
    // The session's decision was carried out (or it is gone): its state is dropped.
    void forget(const std::string& sid) { sessions_.erase(sid); }

private:
    struct SessionState {
        bool notified = false;
        std::set<int64_t> checked;  // "auth" signals already compared
    };
    bool matches(std::string_view candidate) const;

    // The password is kept only as an HMAC under a random per-process key, compared in constant
    // time.
    std::string key_;
    std::string digest_;
    std::map<std::string, SessionState> sessions_;
};

// Reads the access password from `path`: the file's content without surrounding white space.
// An empty or unreadable file is an error naming the file.
Result<std::string> readPasswordFile(const std::string& path);

}  // namespace velkor
