#include "webrtc/sdp_sections.h"

#include "core/strings.h"

namespace velkor::webrtc {

SdpSections SdpSections::split(std::string_view sdp) {
    SdpSections s;
    s.eol = sdp.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    std::vector<std::string> lines;
    for (std::string l : velkor::split(sdp, "\n")) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(std::move(l));
    }
    s.trailingEol = !lines.empty() && lines.back().empty();
    if (s.trailingEol) lines.pop_back();
    s.sections.emplace_back();
    for (auto& l : lines) {
        if (startsWith(l, "m=")) s.sections.emplace_back();
        s.sections.back().push_back(std::move(l));
    }
    return s;
}

std::string SdpSections::join() const {
    std::string out;
    for (const auto& sec : sections)
        for (const auto& l : sec) out += l + eol;
    if (!trailingEol && !out.empty()) out.resize(out.size() - eol.size());
    return out;
}

bool sectionHasSsrc(const std::vector<std::string>& section, uint32_t ssrc) {
    const std::string prefix = "a=ssrc:" + std::to_string(ssrc) + " ";
    for (const auto& l : section)
        if (startsWith(l, prefix)) return true;
    return false;
}

size_t afterMid(const std::vector<std::string>& section) {
    size_t at = 1;
    for (size_t i = 0; i < section.size(); ++i)
        if (startsWith(section[i], "a=mid:")) at = i + 1;
    return at;
}

}  // namespace velkor::webrtc
