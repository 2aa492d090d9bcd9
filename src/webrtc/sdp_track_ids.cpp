#include "webrtc/sdp_track_ids.h"

#include "core/strings.h"
#include "webrtc/sdp_sections.h"

namespace velkor::webrtc {
namespace {

const TrackIds* trackOfSection(const std::vector<std::string>& section, const std::vector<TrackIds>& tracks) {
    for (const auto& t : tracks)
        if (sectionHasSsrc(section, t.ssrc)) return &t;
    return nullptr;
}

}  // namespace

std::string applyTrackIds(std::string_view sdp, const std::vector<TrackIds>& tracks) {
    SdpSections parts = SdpSections::split(sdp);
    for (size_t s = 1; s < parts.sections.size(); ++s) {
        auto& sec = parts.sections[s];
        const TrackIds* t = trackOfSection(sec, tracks);
        if (!t) continue;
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
        if (!hasMsid) sec.insert(sec.begin() + static_cast<long>(afterMid(sec)), "a=msid:" + msid);
    }
    return parts.join();
}

}  // namespace velkor::webrtc
