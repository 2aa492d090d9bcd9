#pragma once
// The scripts the host evaluates in the main page for a session tab. Each hook call does
// nothing when the page has no such hook; arguments are JSON literals.
#include <string>

namespace velkor {

// A text as a JSON string literal (bytes that are not UTF-8 are replaced).
std::string jsonText(const std::string& s);

// {"agent_id","auth_required","peer_id","session_id","sid"} in this order.
std::string sessionTabInfoJSON(const std::string& agentID, bool authRequired, const std::string& sid);
// {"broker_url","viewer_id","viewer_secret"}.
std::string sessionStartInfoJSON(const std::string& brokerURL, const std::string& viewerID,
                                 const std::string& viewerSecret);

// velkorOpenSessionTab(info): an exception goes to the page console as "velkorOpenSessionTab
// error" and to the host log as "velkorOpenSessionTab error: <exception>".
std::string openSessionTabScript(const std::string& infoJSON);
// velkorSetSessionStatus(sid, text).
std::string sessionStatusScript(const std::string& sid, const std::string& text);
// velkorStartH264Session(sid, startInfo, codec) then velkorSetSessionStatus(sid, text), errors
// ignored.
std::string startSessionScript(const std::string& sid, const std::string& startInfoJSON, const std::string& codec,
                               const std::string& text);
// velkorStopH264Session(sid).
std::string stopSessionScript(const std::string& sid);
// velkorUpdateFrame(sid, base64): `sidJSON` and `base64JSON` are JSON string literals.
std::string updateFrameScript(const std::string& sidJSON, const std::string& base64JSON);

}  // namespace velkor
