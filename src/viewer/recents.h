#pragma once
// The agents this operator connected to, for the home tab: the list the host keeps in the
// application state (newest first, at most 200) and its refresh from the broker's session
// history with each agent's presence.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "broker/http_client.h"
#include "core/log.h"

namespace velkor {

inline constexpr size_t kMaxRecents = 200;

struct recentEntry {
    std::string id;
    bool available = false;
    std::string thumb;  // picture as a data URL; left out of the JSON when empty
    std::string name;   // left out of the JSON when empty
    bool operator==(const recentEntry&) const = default;
};

// The list after connecting to `id`: {id, available} first, then the earlier entries with
// another ID, at most 200. A blank ID changes nothing.
std::vector<recentEntry> withRecent(const std::vector<recentEntry>& list, std::string_view id, bool available);

// The `recents` value of the state pushed to the page.
nlohmann::ordered_json encodeRecents(const std::vector<recentEntry>& list);

// The viewer identity stored in the configuration: the trimmed viewer ID and its secret (empty
// when there is none or it cannot be unprotected: the broker then refuses the list, which is
// logged). Read afresh on each call.
struct viewerCredentials {
    std::string id;
    std::string secret;
};
viewerCredentials storedViewerCredentials();

// Refreshes run in the background; several may overlap and the last to finish delivers last.
// The destructor asks every refresh to stop (between requests) and waits for them; a request
// in flight ends within its HTTP client's time limit.
class RecentsRefresher {
public:
    using Deliver = std::function<void(std::vector<recentEntry>)>;

    RecentsRefresher(LogSink log, Deliver deliver);
    ~RecentsRefresher();
    RecentsRefresher(const RecentsRefresher&) = delete;
    RecentsRefresher& operator=(const RecentsRefresher&) = delete;

    // Starts one refresh. Needs a viewer ID and a broker URL (returns false without them);
    // without an HTTP client a new one with a 15 s limit is used. A list that came back (an
    // empty one too) is delivered; a failure is logged and delivers nothing.
    bool refresh(std::shared_ptr<const HttpClient> http, std::string brokerURL, std::string viewerID,
                 std::string viewerSecret);

private:
    void reap();

    LogSink log_;
    Deliver deliver_;
    std::mutex mu_;
    std::vector<std::jthread> tasks_;
    std::vector<std::shared_ptr<std::atomic<bool>>> done_;
};

}  // namespace velkor
