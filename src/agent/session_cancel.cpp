/*
 * Keeps a process-wide map from trimmed session ID to cancel function, guarded by one mutex.
 * Registering an ID again replaces its function. Cancelling copies the function out under the lock
 * and calls it afterwards.
 */
#include "agent/session_cancel.h"

#include <map>
#include <mutex>
#include <string>

#include "core/strings.h"

namespace velkor {
namespace {
std::mutex registryMu;
std::map<std::string, std::function<void()>, std::less<>>& registry() {
    static std::map<std::string, std::function<void()>, std::less<>> m;
    return m;
}
}  // namespace

void registerSessionCancel(std::string_view sid, std::function<void()> cancel) {
    std::string id = trim(sid);
    if (id.empty() || !cancel) return;
    std::lock_guard lk(registryMu);
    registry()[id] = std::move(cancel);
}

void unregisterSessionCancel(std::string_view sid) {
    std::lock_guard lk(registryMu);
    auto it = registry().find(trim(sid));
    if (it != registry().end()) registry().erase(it);
}

void cancelSessionAnswerer(std::string_view sid) {
    std::function<void()> cancel;
    {
        std::lock_guard lk(registryMu);
        auto it = registry().find(trim(sid));
        if (it == registry().end()) return;
        cancel = it->second;
    }
    // Called after the lock is released, so the function may itself unregister the session without
    // deadlocking on the non-recursive mutex.
    cancel();
}

}  // namespace velkor
