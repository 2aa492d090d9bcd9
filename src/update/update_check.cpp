/*
 * Runs the broker's update check. checkForUpdate fetches the update information, logs any failure
 * and returns it only when it names a newer build. updateCheckLoop calls it on its own thread,
 * publishes each result and sleeps between checks until either its own stop or the caller's quit
 * token fires.
 */
#include "update/update_check.h"

#include <cstdlib>

#include "core/cancel.h"
#include "update/version.h"

namespace velkor {

std::optional<updateInfo> checkForUpdate(const HttpClient& http, const std::string& brokerURL,
                                         const std::string& runningVersion, const updateCheckPorts& ports) {
    // Trailing slashes are stripped so "x//" and "x" give fetchUpdateInfo the same base.
    std::string base = brokerURL;
    while (!base.empty() && base.back() == '/') base.pop_back();
    auto r = fetchUpdateInfo(http, base);
    switch (r.outcome) {
        case updateCheckResult::Outcome::transport:
            ports.log("update check error: " + r.error.text());
            return std::nullopt;
        case updateCheckResult::Outcome::status:
            ports.log("update check status " + std::to_string(r.status));
            return std::nullopt;
        case updateCheckResult::Outcome::decode:
            ports.log("update decode error: " + r.error.text());
            return std::nullopt;
        case updateCheckResult::Outcome::ok:
            break;
    }
    // An empty latest means there is no offer, and an equal or older one is dropped too.
    if (r.info.latest.empty() || !versionGreater(r.info.latest, runningVersion)) return std::nullopt;
    ports.log("update available: " + r.info.latest);
    return r.info;
}

std::chrono::seconds updateCheckInterval() {
    if (const char* test = std::getenv(kTestCheckIntervalVar)) {
        // strtol reads the leading digits, so "15s" gives 15 seconds; zero, negatives or text
        // without digits fall back to the default.
        long s = std::strtol(test, nullptr, 10);
        if (s > 0) return std::chrono::seconds(s);
    }
    return kUpdateCheckInterval;
}

updateCheckLoop::updateCheckLoop(std::string brokerURL, std::string runningVersion, std::chrono::seconds every,
                                 updateCheckPorts ports, std::stop_token quit) {
    if (brokerURL.empty()) return;
    thread_ = std::jthread([this, url = std::move(brokerURL), version = std::move(runningVersion), every,
                            ports = std::move(ports), quit](std::stop_token st) {
        // Both callbacks feed one source, so either stop ends the task; a token that has already
        // fired runs its callback at registration, so an early quit skips even the first check.
        std::stop_source both;
        std::stop_callback onStop(st, [&] { both.request_stop(); });
        std::stop_callback onQuit(quit, [&] { both.request_stop(); });
        while (!both.stop_requested()) {
            std::optional<updateInfo> found;
            {
                StopScope scope(both.get_token());
                found = checkForUpdate(http_, url, version, ports);
            }
            // A stop during the check drops its result unpublished.
            if (both.stop_requested()) return;
            ports.publish(found);
            if (!sleepFor(both.get_token(), every)) return;
        }
    });
}

// The jthread's destructor requests stop and joins; thread_ is declared after http_, so the task
// ends before the client it uses is destroyed.
updateCheckLoop::~updateCheckLoop() = default;

}  // namespace velkor
