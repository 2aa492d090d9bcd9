/*
 * Keeps the list of recent agents and refreshes it from the broker on background jthreads.
 * withRecent and encodeRecents only transform a list. RecentsRefresher owns the threads and pairs
 * each one with a shared done flag at the same index in done_. Finished threads are joined and
 * dropped under mu_ when the next refresh starts, and the destructor stops and joins the rest.
 */
#include "viewer/recents.h"

#include <atomic>

#include "broker/session_api.h"
#include "core/strings.h"
#include "system/config.h"
#include "system/secrets.h"

namespace velkor {

std::vector<recentEntry> withRecent(const std::vector<recentEntry>& list, std::string_view id, bool available) {
    std::string rid = trim(id);
    if (rid.empty()) return list;
    std::vector<recentEntry> out;
    // The reserve is capped at kMaxRecents because the loop stops there.
    out.reserve(std::min(list.size() + 1, kMaxRecents));
    // The new entry has no thumb or name, even when the old entry for this ID had them.
    out.push_back({rid, available, {}, {}});
    for (const auto& e : list) {
        if (out.size() >= kMaxRecents) break;
        // IDs are compared trimmed, so " a" is dropped when "a" is added. For example, [b, a, c]
        // with a gives [a, b, c].
        if (trim(e.id) != rid) out.push_back(e);
    }
    return out;
}

nlohmann::ordered_json encodeRecents(const std::vector<recentEntry>& list) {
    nlohmann::ordered_json arr = nlohmann::ordered_json::array();
    for (const auto& e : list) {
        nlohmann::ordered_json o;
        o["id"] = e.id;
        o["available"] = e.available;
        if (!e.thumb.empty()) o["thumb"] = e.thumb;
        if (!e.name.empty()) o["name"] = e.name;
        arr.push_back(std::move(o));
    }
    return arr;
}

viewerCredentials storedViewerCredentials() {
    auto cfg = loadConfig();
    if (!cfg.ok()) return {};
    viewerCredentials c{trim(cfg->viewerID), {}};
    if (auto secret = unprotectSecret(trim(cfg->viewerSecretEnc)); secret.ok()) c.secret = trim(*secret);
    return c;
}

RecentsRefresher::RecentsRefresher(LogSink log, Deliver deliver) : log_(std::move(log)), deliver_(std::move(deliver)) {}

RecentsRefresher::~RecentsRefresher() {
    // The threads are moved out under the lock and joined only after it is released, so mu_ is
    // never held during a join.
    std::vector<std::jthread> tasks;
    {
        std::lock_guard lock(mu_);
        tasks.swap(tasks_);
        done_.clear();
    }
    for (auto& t : tasks) t.request_stop();
    tasks.clear();  // joins
}

// Forgets the refreshes that have ended (called with mu_ held).
void RecentsRefresher::reap() {
    for (size_t i = 0; i < tasks_.size();) {
        // done_[i] is the flag of tasks_[i]; both vectors are erased together to keep that
        // pairing.
        if (done_[i]->load()) {
            // The flag is the thread's last step, so this join returns almost at once.
            tasks_[i].join();
            tasks_.erase(tasks_.begin() + static_cast<std::ptrdiff_t>(i));
            done_.erase(done_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

bool RecentsRefresher::refresh(std::shared_ptr<const HttpClient> http, std::string brokerURL, std::string viewerID,
                               std::string viewerSecret) {
    viewerID = trim(viewerID);
    brokerURL = trim(brokerURL);
    if (viewerID.empty() || brokerURL.empty()) return false;
    // A missing client is replaced on each call, so every refresh without one gets its own 15 s
    // client.
    if (!http) http = std::make_shared<HttpClient>(std::chrono::seconds(15));
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mu_);
    // Reaping happens only here, so finished threads remain until the next refresh or the
    // destructor.
    reap();
    done_.push_back(done);
    tasks_.emplace_back([this, http, brokerURL, viewerID, viewerSecret, done](std::stop_token stop) {
        auto list = fetchRecentsFromBroker(http.get(), brokerURL, viewerID, viewerSecret, log_, stop);
        // A list that comes back after a stop request is dropped instead of delivered.
        if (list && !stop.stop_requested()) {
            std::vector<recentEntry> entries;
            entries.reserve(list->size());
            // Only the ID and the presence are taken from each broker item; thumb and name stay
            // empty.
            for (auto& a : *list) entries.push_back({std::move(a.id), a.available, {}, {}});
            if (deliver_) deliver_(std::move(entries));
        }
        // Set after a failed fetch too, so reap can join every thread.
        done->store(true);
    });
    return true;
}

}  // namespace velkor
