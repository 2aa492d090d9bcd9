/*
 * Works out the RTP caps fields of a local track from its TrackSpec. The mime type is split at '/'
 * into a lower-case media kind and an upper-case encoding name, the clock rate is required, audio
 * gets its channel count, and each fmtp "key=value" item becomes a field. For H.264, a
 * profile-level-id is also turned into a profile name, which is appended after the fmtp fields.
 */
#include "webrtc/codec_caps.h"

#include <cctype>

#include "core/strings.h"

namespace velkor::webrtc {

std::string h264ProfileName(std::string_view plid) {
    // Only six hex digits are accepted. The check keeps std::stoi from throwing, and an empty
    // result makes codecCapsFields fail.
    if (plid.size() != 6) return {};
    for (char c : plid)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    // The first byte selects the case and the second holds the constraint flags; the last byte is
    // never read. For example, "42e01f" gives idc 0x42 and iop 0xe0, and 0xe0 & 0x40 is set, so
    // the result is "constrained-baseline".
    int idc = std::stoi(std::string(plid.substr(0, 2)), nullptr, 16);
    int iop = std::stoi(std::string(plid.substr(2, 2)), nullptr, 16);
    switch (idc) {
        case 0x42: return (iop & 0x40) ? "constrained-baseline" : "baseline";
        case 0x4d: return (iop & 0x80) ? "constrained-baseline" : "main";
        case 0x58: return "extended";
        case 0x64: return (iop & 0x0c) == 0x0c ? "constrained-high" : "high";
        case 0x6e: return "high-10";
        case 0x7a: return "high-4:2:2";
        case 0xf4: return "high-4:4:4";
        default: return {};
    }
}

Result<CodecCapsFields> codecCapsFields(const TrackSpec& spec) {
    auto slash = spec.mimeType.find('/');
    // Rejects "video" (no slash), "/H264" (empty media) and "video/" (empty encoding).
    if (slash == std::string::npos || slash == 0 || slash + 1 == spec.mimeType.size())
        return Error("track codec " + goQuote(spec.mimeType) + ": not a media type");
    CodecCapsFields f;
    f.media = toLower(spec.mimeType.substr(0, slash));
    if (f.media != "video" && f.media != "audio")
        return Error("track codec " + goQuote(spec.mimeType) + ": neither audio nor video");
    f.encodingName = toUpper(spec.mimeType.substr(slash + 1));
    if (spec.clockRate == 0) return Error("track codec " + goQuote(spec.mimeType) + ": no clock rate");
    f.clockRate = spec.clockRate;
    // Channels are added only for audio and only when positive, so 0 leaves encoding-params out.
    if (f.media == "audio" && spec.channels > 0) f.fields.emplace_back("encoding-params", std::to_string(spec.channels));
    std::string profile;
    // Empty items such as those from "a=1;;b=2" are skipped, but one item without a key aborts the
    // whole call.
    for (const auto& kv : split(spec.fmtp, ";")) {
        std::string item = trim(kv);
        if (item.empty()) continue;
        auto eq = item.find('=');
        if (eq == std::string::npos || eq == 0)
            return Error("track codec " + goQuote(spec.mimeType) + ": bad format parameter " + goQuote(item));
        std::string key = toLower(trim(item.substr(0, eq)));
        std::string value = trim(item.substr(eq + 1));
        // The key is already lower-case, so "Profile-Level-Id" also matches; the value is stored
        // lower-cased.
        if (f.encodingName == "H264" && key == "profile-level-id") {
            value = toLower(value);
            profile = h264ProfileName(value);
            if (profile.empty()) return Error("track codec: unknown H.264 profile-level-id " + goQuote(value));
        }
        f.fields.emplace_back(key, value);
    }
    // With several profile-level-id items, each is kept as a field, but the profile comes from the
    // last one.
    if (!profile.empty()) f.fields.emplace_back("profile", profile);
    return f;
}

}  // namespace velkor::webrtc
