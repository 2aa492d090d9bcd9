/*
 * Builds the JavaScript snippets that call optional window hooks with JSON-literal arguments. All
 * JSON goes through one dump with the replace handler, so bytes that are not UTF-8 cannot make
 * building a script throw. guardedCall supplies the typeof check. loggedCall wraps it in a
 * function expression whose catch writes the hook name and the exception to the console.
 */
#include "viewer/page_hooks.h"

#include <nlohmann/json.hpp>

namespace velkor {
namespace {

using ojson = nlohmann::ordered_json;

std::string dumpJSON(const ojson& j) { return j.dump(-1, ' ', false, ojson::error_handler_t::replace); }

// `if (typeof window.<hook> === 'function') window.<hook>(<args>);`
std::string guardedCall(const std::string& hook, const std::string& args) {
    // The hook name is pasted in as code, and every builder here passes a fixed identifier. The
    // arguments must already be JavaScript expressions.
    return "if(typeof window." + hook + "==='function'){window." + hook + "(" + args + ");}";
}

std::string loggedCall(const std::string& hook, const std::string& args) {
    return "(function(){try{" + guardedCall(hook, args) + "}catch(e){console.error('" + hook + ": '+e);}})();";
}

}  // namespace

std::string jsonText(const std::string& s) { return dumpJSON(ojson(s)); }

std::string sessionTabInfoJSON(const std::string& agentID, bool authRequired, const std::string& sid) {
    ojson j;
    j["agent_id"] = agentID;
    j["auth_required"] = authRequired;
    // peer_id and sid carry the same values as agent_id and session_id.
    j["peer_id"] = agentID;
    j["session_id"] = sid;
    j["sid"] = sid;
    return dumpJSON(j);
}

std::string sessionStartInfoJSON(const std::string& brokerURL, const std::string& viewerID,
                                 const std::string& viewerSecret) {
    ojson j;
    j["broker_url"] = brokerURL;
    j["viewer_id"] = viewerID;
    j["viewer_secret"] = viewerSecret;
    return dumpJSON(j);
}

std::string openSessionTabScript(const std::string& infoJSON) {
    // The fallback logger is looked up as goapi.Log_client, then goapi_log_client. It sits in its
    // own try, so a failing logger is swallowed.
    return "(function(){try{" + guardedCall("velkorOpenSessionTab", infoJSON) +
           "}catch(e){console.error('velkorOpenSessionTab error',e);"
           "try{var l=(window.goapi&&window.goapi.Log_client)||window.goapi_log_client;"
           "if(typeof l==='function'){l('velkorOpenSessionTab error: '+e);}}catch(_){}}})();";
}

std::string sessionStatusScript(const std::string& sid, const std::string& text) {
    return loggedCall("velkorSetSessionStatus", jsonText(sid) + "," + jsonText(text));
}

std::string startSessionScript(const std::string& sid, const std::string& startInfoJSON, const std::string& codec,
                               const std::string& text) {
    // Both calls share one try, so an exception from the start hook also skips the status update,
    // and nothing is logged.
    return "(function(){try{" +
           guardedCall("velkorStartH264Session", jsonText(sid) + "," + startInfoJSON + "," + jsonText(codec)) +
           guardedCall("velkorSetSessionStatus", jsonText(sid) + "," + jsonText(text)) + "}catch(e){}})();";
}

std::string stopSessionScript(const std::string& sid) { return loggedCall("velkorStopH264Session", jsonText(sid)); }

// Unlike the other builders, the arguments are spliced in unchanged; the caller must already have
// quoted them, for example with jsonText.
std::string updateFrameScript(const std::string& sidJSON, const std::string& base64JSON) {
    return loggedCall("velkorUpdateFrame", sidJSON + "," + base64JSON);
}

}  // namespace velkor
