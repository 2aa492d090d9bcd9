#pragma once
// Process-wide registry of running agent sessions' cancel functions, keyed by session ID, so
// that something outside a session (the banner's "end session" action) can end it.
#include <functional>
#include <string_view>

namespace velkor {

// A blank ID or an empty function is ignored.
void registerSessionCancel(std::string_view sid, std::function<void()> cancel);
void unregisterSessionCancel(std::string_view sid);
// Calls the session's cancel function outside the registry lock; unknown IDs do nothing.
void cancelSessionAnswerer(std::string_view sid);

}  // namespace velkor
