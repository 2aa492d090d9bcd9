/*
 * Produces the HTML and scripts for the helped-side windows from a viewer ID and profile.
 * formatViewerDisplay supplies title, subtitle and initial. buildOperatorPage writes them into the
 * page template when a window opens, and operatorUpdateJSON carries the same fields to the page
 * later through operatorHookScript. Both paths take the avatar only through shownAvatar.
 */
#include "desktop/helped_pages.h"

#include <nlohmann/json.hpp>

#include "core/strings.h"
#include "viewer/viewer_display.h"

namespace velkor {

bool profileBlank(const profileInfo& p) {
    for (const std::string* f : {&p.agentID, &p.firstName, &p.lastName, &p.middleName, &p.nickname, &p.avatar}) {
        // A field holding only whitespace counts as blank.
        if (!trim(*f).empty()) return false;
    }
    return true;
}

std::string htmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Byte by byte: bytes of multi-byte UTF-8 characters never equal these ASCII characters and
    // pass through unchanged.
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string shownAvatar(const profileInfo& p) {
    std::string a = trim(p.avatar);
    // Only the first 11 characters, the length of "data:image/", are lower-cased, so
    // "DATA:IMAGE/png..." passes and the returned URL keeps its own case; anything shorter fails.
    return startsWith(toLower(a.substr(0, 11)), "data:image/") ? a : std::string();
}

std::string operatorUpdateJSON(std::string_view viewerID, const profileInfo& profile) {
    viewerDisplay d = formatViewerDisplay(viewerID, profile);
    nlohmann::json j;
    j["avatar"] = shownAvatar(profile);
    j["initial"] = trim(d.initial);
    j["subtitle"] = trim(d.subtitle);
    j["title"] = trim(d.title);
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string buildOperatorPage(std::string_view page, std::string_view viewerID, const profileInfo& profile, int64_t startMs) {
    viewerDisplay d = formatViewerDisplay(viewerID, profile);
    const std::string subtitle = trim(d.subtitle);
    const std::string avatar = shownAvatar(profile);
    const std::string avatarHTML = !avatar.empty() ? "<img src=\"" + htmlEscape(avatar) + "\" alt=\"\">"
                                                   : "<span class=\"avatar-initial\">" +
                                                         htmlEscape(d.initial.empty() ? "?" : d.initial) + "</span>";
    // Text values are escaped here; avatarHTML is markup built from already escaped parts, so it
    // goes in as it stands. SUBSTYLE becomes empty when there is a subtitle.
    const std::pair<std::string_view, std::string> values[] = {
        {"{{VIEWER}}", htmlEscape(d.title)},
        {"{{SUBTITLE}}", htmlEscape(subtitle)},
        {"{{SUBSTYLE}}", subtitle.empty() ? "style=\"display:none\"" : ""},
        {"{{AVATAR}}", avatarHTML},
        {"{{START_MS}}", std::to_string(startMs)},
    };
    std::string out;
    out.reserve(page.size() + 256);
    size_t i = 0;
    while (i < page.size()) {
        bool replaced = false;
        // Only a '{' can start a key, and the first matching key wins. Scanning resumes after the
        // key in the template, so a title "{{START_MS}}" stays literal, and an unknown "{{X}}" is
        // copied character by character.
        if (page[i] == '{') {
            for (const auto& [key, value] : values) {
                if (page.substr(i, key.size()) == key) {
                    out += value;
                    i += key.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += page[i++];
    }
    return out;
}

std::string operatorHookScript(std::string_view hook, const std::string& dataJSON) {
    const std::string h(hook);
    // The data goes in as the argument literal; an exception from the hook is only logged to the
    // console.
    return "(function(d){try{if(typeof window." + h + "==='function')window." + h +
           "(d);}catch(e){console.error(e);}})(" + dataJSON + ");";
}

}  // namespace velkor
