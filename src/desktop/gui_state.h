#pragma once
// The record the main page shows, pushed whole to `window.updateState`.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/build_info.h"

namespace velkor {

inline constexpr const char* kBuildNotes = "Множественные исправления UI.";

struct guiState {
    std::string agent_id;
    std::string agent_name;
    std::string agent_status = "starting";
    std::string agent_error;
    std::string viewer_target;
    std::string viewer_status;
    std::string session_id;
    std::string session_state;
    std::string viewer_error;
    std::string bg_gif;
    std::string close_pref;
    std::string window_mode = "compact";
    nlohmann::ordered_json recents = nlohmann::ordered_json::array();  // recent entries, left out when empty
    std::string build_version = std::string(buildVersion());
    std::string build_notes = kBuildNotes;
    bool update_available = false;
    std::string latest_version;
    std::string update_url;
    std::string update_notes;
    std::string update_sha;
    bool password_set = false;
    std::string codec = "h264";
    bool debug_logs = false;
};

// Compact JSON in the page's key order; `logs` is filled from `logs` (never stored in the
// state). Keys from `recents` on are left out when empty or false. Bytes that are not UTF-8
// are replaced, so encoding never fails.
std::string encodeGuiState(const guiState& s, const std::vector<std::string>& logs);

// The script that hands one pushed state to the page: a page without its handler yet gets a
// placeholder that keeps the newest state in window.__pendingState. The script's value is true
// when the page's own handler received the state.
std::string publishStateScript(const std::string& stateJSON);

// A call of the page hook `window.<name>(args...)` that does nothing when the hook is missing;
// each argument is already JSON text.
std::string pageHookScript(const std::string& name, const std::vector<std::string>& jsonArgs);

}  // namespace velkor
