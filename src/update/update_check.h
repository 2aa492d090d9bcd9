#pragma once
// The periodic question to the broker: is there a newer build? One check at once, then one
// every interval, until stopped. Each check publishes what it found: the update information
// when its `latest` is newer than this build, else nothing (failures clear it too, so a broker
// outage hides the offer until the next good check).
#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "broker/http_client.h"
#include "broker/client_api.h"

namespace velkor {

inline constexpr auto kUpdateCheckInterval = std::chrono::hours(4);
inline constexpr auto kUpdateCheckTimeout = std::chrono::seconds(10);
// Tests only: a shorter interval in seconds. Never set this in a user's environment.
inline constexpr const char* kTestCheckIntervalVar = "VELKOR_TEST_UPDATE_CHECK_SECONDS";

struct updateCheckPorts {
    std::function<void(const std::string&)> log;
    std::function<void(const std::optional<updateInfo>&)> publish;
};

// One check against `brokerURL` (trailing "/" removed) for a build of `runningVersion`.
std::optional<updateInfo> checkForUpdate(const HttpClient& http, const std::string& brokerURL,
                                         const std::string& runningVersion, const updateCheckPorts& ports);

// kUpdateCheckInterval, or the test setting when it holds a positive number.
std::chrono::seconds updateCheckInterval();

class updateCheckLoop {
public:
    // Nothing runs when `brokerURL` is empty.
    updateCheckLoop(std::string brokerURL, std::string runningVersion, std::chrono::seconds every,
                    updateCheckPorts ports, std::stop_token quit);
    ~updateCheckLoop();  // stops the task; a check in progress ends within 100 ms
    updateCheckLoop(const updateCheckLoop&) = delete;
    updateCheckLoop& operator=(const updateCheckLoop&) = delete;

private:
    HttpClient http_{kUpdateCheckTimeout};
    std::jthread thread_;
};

}  // namespace velkor
