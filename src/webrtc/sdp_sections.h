#pragma once
// An SDP text cut into its session part and one part per m-line, for edits of a description we
// made; joined back with the text's own line ends.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::webrtc {

struct SdpSections {
    std::vector<std::vector<std::string>> sections;  // [session][m-line 0][m-line 1]...
    std::string eol = "\r\n";
    bool trailingEol = true;

    static SdpSections split(std::string_view sdp);
    std::string join() const;
};

// Whether an m-line section names `ssrc` in an a=ssrc line.
bool sectionHasSsrc(const std::vector<std::string>& section, uint32_t ssrc);
// Where a line about the m-line goes: after a=mid when there is one, else right after the m-line.
size_t afterMid(const std::vector<std::string>& section);

}  // namespace velkor::webrtc
