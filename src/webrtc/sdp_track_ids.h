#pragma once
// Our own stream and track IDs in a description we made. The stack writes generated names
// ("user...@host-..." and "webrtctransceiverN") into a=msid and a=ssrc ... msid:, and offers
// no way to choose them before negotiation; the peer shows them as its stream and track IDs.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::webrtc {

struct TrackIds {
    uint32_t ssrc = 0;
    std::string streamId;
    std::string trackId;
};

// In every m-line that carries one of the SSRCs: a=msid becomes "streamId trackId" (added
// when missing) and the SSRC's msid attribute is rewritten. Other m-lines stay as they are.
std::string applyTrackIds(std::string_view sdp, const std::vector<TrackIds>& tracks);

}  // namespace velkor::webrtc
