#pragma once
// The pages of the incoming-request window and the session banner as the host writes them:
// the assembled document with the operator filled in, and the data their update hooks take.
#include <cstdint>
#include <string>
#include <string_view>

#include "broker/signal_messages.h"

namespace velkor {

// A profile counts as empty when all six fields are blank.
bool profileBlank(const profileInfo& p);

// Text as HTML character data or attribute value: & < > " ' escaped.
std::string htmlEscape(std::string_view text);

// The avatar a page may show: a trimmed "data:image/..." URL; anything else (a remote address,
// a script URL) is not shown and the initial stands in.
std::string shownAvatar(const profileInfo& p);

// {"avatar", "initial", "subtitle", "title"} for window.velkorUpdateIncoming / velkorUpdateBanner.
std::string operatorUpdateJSON(std::string_view viewerID, const profileInfo& profile);

// Fills the placeholders of an assembled page in one pass (inserted values are not searched
// again): {{VIEWER}} the title, {{SUBTITLE}} the subtitle, {{SUBSTYLE}} `style="display:none"`
// when there is no subtitle, {{AVATAR}} an <img> of the avatar or the initial's span,
// {{START_MS}} the start time in milliseconds since 1970. Every inserted text is escaped once.
std::string buildOperatorPage(std::string_view pageTemplate, std::string_view viewerID, const profileInfo& profile,
                              int64_t startMs = 0);

// A script that calls window.<hook>(data) when the page has the hook.
std::string operatorHookScript(std::string_view hook, const std::string& dataJSON);

}  // namespace velkor
