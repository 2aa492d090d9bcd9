#include "webrtc/sdp_track_ids.h"

#include "core/strings.h"

namespace velkor::webrtc {
namespace {

const TrackIds* trackOfSection(const std::vector<std::string>& lines, const std::vector<TrackIds>& tracks) {
    for (const auto& l : lines)
        if (startsWith(l, "a=ssrc:"))
            for (const auto& t : tracks)
                if (startsWith(l, "a=ssrc:" + std::to_string(t.ssrc) + " ")) return &t;
    return nullptr;
}

}  // namespace

std::string applyTrackIds(std::string_view sdp, const std::vector<TrackIds>& tracks) {
    std::string eol = sdp.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    std::vector<std::string> lines;
    for (std::string l : split(sdp, "\n")) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(std::move(l));
    }
    bool trailing = !lines.empty() && lines.back().empty();
    if (trailing) lines.pop_back();

    // Sections: [session][m-line 0][m-line 1]...
    std::vector<std::vector<std::string>> sections(1);
    for (auto& l : lines) {
        if (startsWith(l, "m=")) sections.emplace_back();
        sections.back().push_back(std::move(l));
    }
    std::string out;
    for (size_t s = 0; s < sections.size(); ++s) {
        auto& sec = sections[s];
        const TrackIds* t = s == 0 ? nullptr : trackOfSection(sec, tracks);
        if (t) {
            std::string msid = t->streamId + " " + t->trackId;
            bool hasMsid = false;
            for (auto& l : sec) {
                if (startsWith(l, "a=msid:")) {
                    l = "a=msid:" + msid;
                    hasMsid = true;
                } else if (startsWith(l, "a=ssrc:")) {
                    auto sp = l.find(' ');
                    if (sp != std::string::npos && startsWith(std::string_view(l).substr(sp + 1), "msid:"))
                        l = l.substr(0, sp) + " msid:" + msid;
                }
            }
            if (!hasMsid) {
                // After a=mid when there is one, else right after the m-line.
                size_t at = 1;
                for (size_t i = 0; i < sec.size(); ++i)
                    if (startsWith(sec[i], "a=mid:")) at = i + 1;
                sec.insert(sec.begin() + static_cast<long>(at), "a=msid:" + msid);
            }
        }
        for (const auto& l : sec) out += l + eol;
    }
    if (!trailing && !out.empty()) out.resize(out.size() - eol.size());
    return out;
}

}  // namespace velkor::webrtc
