#pragma once
// What the RTP caps of a local track hold, worked out from a TrackSpec without GStreamer,
// so the mapping can be tested on its own.
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "webrtc/types.h"

namespace velkor::webrtc {

struct CodecCapsFields {
    std::string media;         // "video" / "audio"
    std::string encodingName;  // "H264", "OPUS" (upper case, as the stack spells it)
    uint32_t clockRate = 0;
    // String fields: the fmtp parameters, "encoding-params" for audio channels, and for H.264 the
    // "profile" name that the stack matches on (it ignores profile-level-id when choosing).
    std::vector<std::pair<std::string, std::string>> fields;
};

Result<CodecCapsFields> codecCapsFields(const TrackSpec& spec);

// "42e01f" -> "constrained-baseline", "42001f" -> "baseline", "4d001f" -> "main",
// "64001f" -> "high"; empty for an unknown or malformed profile-level-id.
std::string h264ProfileName(std::string_view profileLevelId);

}  // namespace velkor::webrtc
