/*
 * Turns the shell's record into the JSON text the main page receives, and wraps that text, or a
 * hook call, in self-contained scripts evaluated in the page. encodeGuiState writes every field in
 * a fixed order and adds the optional ones only when set. publishStateScript hands the encoded
 * state to window.updateState. pageHookScript joins arguments that are already JSON into one
 * guarded call.
 */
#include "desktop/gui_state.h"

namespace velkor {

using ojson = nlohmann::ordered_json;

std::string encodeGuiState(const guiState& s, const std::vector<std::string>& logs) {
    ojson j;
    j["agent_id"] = s.agent_id;
    j["agent_name"] = s.agent_name;
    j["agent_status"] = s.agent_status;
    j["agent_error"] = s.agent_error;
    j["viewer_target"] = s.viewer_target;
    j["viewer_status"] = s.viewer_status;
    j["session_id"] = s.session_id;
    j["session_state"] = s.session_state;
    j["viewer_error"] = s.viewer_error;
    j["bg_gif"] = s.bg_gif;
    j["logs"] = logs;
    j["close_pref"] = s.close_pref;
    j["window_mode"] = s.window_mode;
    // Optional keys are set only when non-empty or true, so the page sees them missing rather than
    // empty; for example an empty update_url adds no "update_url" key.
    auto text = [&](const char* key, const std::string& v) {
        if (!v.empty()) j[key] = v;
    };
    auto flag = [&](const char* key, bool v) {
        if (v) j[key] = true;
    };
    // The default empty array, or a value that is not an array, leaves the key out.
    if (s.recents.is_array() && !s.recents.empty()) j["recents"] = s.recents;
    text("build_version", s.build_version);
    text("build_notes", s.build_notes);
    flag("update_available", s.update_available);
    text("latest_version", s.latest_version);
    text("update_url", s.update_url);
    text("update_notes", s.update_notes);
    text("update_sha", s.update_sha);
    flag("password_set", s.password_set);
    text("codec", s.codec);
    flag("debug_logs", s.debug_logs);
    // Indent -1 gives compact output on one line; the replace handler substitutes invalid UTF-8
    // bytes instead of throwing.
    return j.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

// While the page has no updateState of its own, each push overwrites window.__pendingState with
// the newest state; a thrown exception is logged to the console and the script yields false.
std::string publishStateScript(const std::string& stateJSON) {
    // Evaluates to true when the page's own handler took the state (not the placeholder).
    return "(function(s){try{if(typeof window.updateState!=='function'){window.__pendingState=s;"
           "window.updateState=function(x){window.__pendingState=x;};window.updateState.velkorPlaceholder=true;}"
           "var own=!window.updateState.velkorPlaceholder;window.updateState(s);return own;}"
           "catch(e){console.error('updateState: '+e);return false;}})(" +
           stateJSON + ");";
}

std::string pageHookScript(const std::string& name, const std::vector<std::string>& jsonArgs) {
    std::string args;
    // Arguments are joined with commas, e.g. {"1", "\"a\""} gives 1,"a"; the hook name is pasted
    // into the script unescaped.
    for (size_t i = 0; i < jsonArgs.size(); ++i) {
        if (i) args += ",";
        args += jsonArgs[i];
    }
    return "(function(){try{if(typeof window." + name + "==='function'){window." + name + "(" + args +
           ");}}catch(e){console.error('" + name + ": '+e);}})();";
}

}  // namespace velkor
