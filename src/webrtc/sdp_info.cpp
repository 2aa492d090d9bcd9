#include "webrtc/sdp_info.h"

#include <charconv>

#include "core/strings.h"

namespace velkor::webrtc {
namespace {

std::optional<int> toInt(std::string_view s) {
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// The usual spelling of well-known encoding names in MIME types ("audio/opus", "video/H264"),
// whatever case the description used; other names stay as written.
std::string canonicalEncoding(const std::string& name) {
    static const char* known[] = {"opus", "H264", "H265", "VP8", "VP9", "AV1", "rtx", "red", "ulpfec", "flexfec-03",
                                  "PCMU", "PCMA", "G722", "telephone-event", "CN"};
    for (const char* k : known)
        if (equalFold(name, k)) return k;
    return name;
}

}  // namespace

std::vector<SdpMedia> parseSdpMedia(std::string_view sdp) {
    std::vector<SdpMedia> out;
    std::string sessionUfrag;
    for (std::string line : split(sdp, "\n")) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (startsWith(line, "m=")) {
            SdpMedia m;
            auto f = split(line.substr(2), " ");
            if (!f.empty()) m.kind = f[0];
            if (f.size() > 1) m.port = toInt(f[1]).value_or(0);
            for (size_t i = 3; i < f.size(); ++i)
                if (auto pt = toInt(f[i])) m.payloadTypes.push_back(*pt);
            m.iceUfrag = sessionUfrag;
            out.push_back(std::move(m));
        } else if (startsWith(line, "a=ice-ufrag:")) {
            std::string v = trim(line.substr(12));
            if (out.empty()) sessionUfrag = v;
            else out.back().iceUfrag = v;
        } else if (!out.empty() && startsWith(line, "a=mid:")) {
            out.back().mid = trim(line.substr(6));
        } else if (!out.empty() && startsWith(line, "a=rtpmap:")) {
            std::string v = line.substr(9);
            auto sp = v.find(' ');
            if (sp == std::string::npos) continue;
            if (auto pt = toInt(v.substr(0, sp))) out.back().rtpmap[*pt] = trim(v.substr(sp + 1));
        } else if (!out.empty() && startsWith(line, "a=extmap:")) {
            std::vector<std::string> f;
            for (auto& w : split(trim(line.substr(9)), " "))
                if (!w.empty()) f.push_back(std::move(w));
            if (f.size() < 2) continue;
            if (auto id = toInt(f[0].substr(0, f[0].find('/')))) out.back().extmap[*id] = f[1];
        }
    }
    return out;
}

std::optional<int> negotiatedPayloadType(const SdpMedia& media, std::string_view mimeType) {
    if (media.port == 0 || media.payloadTypes.empty()) return std::nullopt;
    auto slash = mimeType.find('/');
    std::string_view enc = slash == std::string_view::npos ? mimeType : mimeType.substr(slash + 1);
    for (int pt : media.payloadTypes) {
        auto it = media.rtpmap.find(pt);
        if (it == media.rtpmap.end()) continue;
        std::string_view name = std::string_view(it->second).substr(0, it->second.find('/'));
        if (equalFold(name, enc)) return pt;
    }
    return media.payloadTypes.front();
}

std::vector<NegotiatedCodec> negotiatedCodecs(std::string_view sdp) {
    std::vector<NegotiatedCodec> out;
    for (const auto& m : parseSdpMedia(sdp)) {
        if (m.port == 0 || (m.kind != "audio" && m.kind != "video")) continue;
        for (int pt : m.payloadTypes) {
            auto it = m.rtpmap.find(pt);
            if (it == m.rtpmap.end()) continue;
            auto parts = split(it->second, "/");
            NegotiatedCodec c;
            c.mimeType = m.kind + "/" + canonicalEncoding(parts[0]);
            c.payloadType = pt;
            if (parts.size() > 1) c.clockRate = static_cast<uint32_t>(toInt(parts[1]).value_or(0));
            out.push_back(std::move(c));
        }
    }
    return out;
}

}  // namespace velkor::webrtc
