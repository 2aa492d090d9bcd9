#include "webrtc/sdp_extensions.h"

#include "core/strings.h"
#include "webrtc/sdp_info.h"
#include "webrtc/sdp_sections.h"

namespace velkor::webrtc {

std::string answerHeaderExtension(std::string_view answer, std::string_view offer, const std::vector<uint32_t>& ssrcs,
                                  std::string_view uri) {
    const auto offered = parseSdpMedia(offer);
    SdpSections parts = SdpSections::split(answer);
    for (size_t s = 1; s < parts.sections.size(); ++s) {
        auto& sec = parts.sections[s];
        const size_t mline = s - 1;
        bool ours = false;
        for (uint32_t ssrc : ssrcs) ours = ours || sectionHasSsrc(sec, ssrc);
        if (!ours || mline >= offered.size()) continue;
        int id = 0;
        for (const auto& [i, u] : offered[mline].extmap)
            if (u == uri) id = i;
        if (id < 1 || id > 14) continue;
        const std::string prefix = "a=extmap:" + std::to_string(id);
        bool taken = false;
        for (const auto& l : sec) taken = taken || l == prefix || startsWith(l, prefix + " ") || startsWith(l, prefix + "/");
        if (taken) continue;
        sec.insert(sec.begin() + static_cast<long>(afterMid(sec)), prefix + " " + std::string(uri));
    }
    return parts.join();
}

}  // namespace velkor::webrtc
