#pragma once
// The page's signalling bridge: TURN credentials, the signal poll and the signal post, each
// answered in the text the page reads. `rt` is the application's current viewer runtime (null
// when no connection was made); every call uses it, whichever session it names.
#include <cstdint>
#include <string>

namespace velkor {

class viewerRuntime;

// {"error":"no viewer"}, {"error":<text>} or {"urls":[...],"username","credential","ttl"}.
std::string webrtcTurnJSON(const viewerRuntime* rt);
// "[]" without a session or runtime; the signals as [{"id","sender_role","type","payload"}];
// a failure as [{"id":after,"payload":<error>,"type":"error"}]. The wait is clamped to
// 0..15000 ms; 0 or less polls with the 2 s client.
std::string webrtcGetSignalsJSON(const viewerRuntime* rt, const std::string& sid, int64_t after, int64_t waitMS);
// "" on success, else "bad args", "no viewer", "bad payload json: <why>" or the post's error.
// An empty payload is sent as {}.
std::string webrtcPostSignalText(const viewerRuntime* rt, const std::string& sid, const std::string& type,
                                 const std::string& payload);

}  // namespace velkor
