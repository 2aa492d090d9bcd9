#pragma once
// RTP header extensions in descriptions. The stack answers an offer without any; the layer
// answers the ones a track asks for itself, with the id the peer offered them under.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::webrtc {

// The receiver plays frames out within [min, max] of their capture (Chromium: 0/0 means show
// each frame as soon as it is decoded).
inline constexpr std::string_view kPlayoutDelayUri = "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay";

// In each m-line of `answer` that carries one of `ssrcs`: adds "a=extmap:<id> <uri>" with the
// id that `offer` gives `uri` on the same m-line. An m-line whose offer lacks `uri`, gives it an
// id outside 1..14 (the one-byte form our packets use) or whose answer already uses that id is
// left as it is.
std::string answerHeaderExtension(std::string_view answer, std::string_view offer, const std::vector<uint32_t>& ssrcs,
                                  std::string_view uri);

}  // namespace velkor::webrtc
