// Pure parts of the WebRTC layer: ICE server URLs, SDP reading, RTP header rewrite, track caps,
// our stream/track IDs in descriptions.
#include <gtest/gtest.h>

#include "webrtc/codec_caps.h"
#include "webrtc/ice_url.h"
#include "webrtc/rtp_rewrite.h"
#include "core/rtp_header.h"
#include "webrtc/sdp_extensions.h"
#include "webrtc/sdp_info.h"
#include "webrtc/sdp_track_ids.h"
#include "webrtc/signal_json.h"

using namespace velkor::webrtc;

TEST(IceUrl, TurnUrlsBecomeUriFormWithEncodedCredentials) {
    struct Case {
        const char* url;
        const char* user;
        const char* pass;
        const char* want;
    } cases[] = {
        // REST username "expiry:id" and a Base64 password with "/", "+", "=".
        {"turn:127.0.0.1:3478?transport=udp", "1700000000:42", "ab/c+d=", "turn://1700000000%3A42:ab%2Fc%2Bd%3D@127.0.0.1:3478?transport=udp"},
        {"turn:turn.example.org", "u", "p@ss", "turn://u:p%40ss@turn.example.org:3478"},
        {"turns:turn.example.org?transport=tcp", "u", "p", "turns://u:p@turn.example.org:5349?transport=tcp"},
        {"  TURN:[::1]:3479?transport=UDP ", "u", "p", "turn://u:p@[::1]:3479?transport=udp"},
        {"turn://10.0.0.1:3478", "ü", "%", "turn://%C3%BC:%25@10.0.0.1:3478"},
    };
    for (const auto& c : cases) {
        auto r = turnServerUrl(c.url, c.user, c.pass);
        ASSERT_TRUE(r) << c.url << ": " << r.error().text();
        EXPECT_EQ(*r, c.want) << c.url;
    }
}

TEST(IceUrl, BadTurnUrlsAreRefused) {
    struct Case {
        const char* url;
        const char* user;
        const char* pass;
    } cases[] = {
        {"stun:127.0.0.1:3478", "u", "p"},                   // not a TURN url
        {"turn:127.0.0.1:3478", "", "p"},                     // no username
        {"turn:127.0.0.1:3478", "u", ""},                     // no credential
        {"turn:user:pw@127.0.0.1:3478", "u", "p"},            // credentials inside the URL
        {"turn:127.0.0.1:99999", "u", "p"},                   // port out of range
        {"turn:127.0.0.1:34a", "u", "p"},                     // port not a number
        {"turn:127.0.0.1:3478?transport=sctp", "u", "p"},     // unknown transport
        {"turn:", "u", "p"},                                  // no host
        {"127.0.0.1:3478", "u", "p"},                         // no scheme at all
    };
    for (const auto& c : cases) EXPECT_FALSE(turnServerUrl(c.url, c.user, c.pass)) << c.url;
}

TEST(IceUrl, StunUrls) {
    EXPECT_EQ(*stunServerUrl("stun:127.0.0.1:3478"), "stun://127.0.0.1:3478");
    EXPECT_EQ(*stunServerUrl("stun:broker.example.org"), "stun://broker.example.org:3478");
    EXPECT_FALSE(stunServerUrl("turn:127.0.0.1:3478"));
    EXPECT_EQ(percentEncode("aZ09-._~ :/?#[]@!$&'()*+,;="), "aZ09-._~%20%3A%2F%3F%23%5B%5D%40%21%24%26%27%28%29%2A%2B%2C%3B%3D");
}

// An answer as webrtcbin writes it to a browser offer: bundle, video then audio then data.
const char* kAnswer =
    "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=ice-ufrag:SESSIONUFRAG\r\n"
    "a=group:BUNDLE 0 1 2\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 108 109\r\nc=IN IP4 0.0.0.0\r\na=ice-ufrag:VUFRAG\r\na=mid:0\r\n"
    "a=rtpmap:108 H264/90000\r\na=rtpmap:109 rtx/90000\r\na=fmtp:108 packetization-mode=1\r\n"
    "a=ssrc:11 msid:user1@host-2 webrtctransceiver0\r\na=ssrc:11 cname:x\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=mid:1\r\na=msid:user1@host-2 webrtctransceiver1\r\n"
    "a=rtpmap:111 OPUS/48000/2\r\na=ssrc:22 msid:user1@host-2 webrtctransceiver1\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:2\r\na=sctp-port:5000\r\n";

TEST(SdpInfo, ReadsMediaSections) {
    auto media = parseSdpMedia(kAnswer);
    ASSERT_EQ(media.size(), 3u);
    EXPECT_EQ(media[0].kind, "video");
    EXPECT_EQ(media[0].mid, "0");
    EXPECT_EQ(media[0].iceUfrag, "VUFRAG");          // media-level wins
    EXPECT_EQ(media[1].iceUfrag, "SESSIONUFRAG");    // session-level otherwise
    EXPECT_EQ(media[0].payloadTypes, (std::vector<int>{108, 109}));
    EXPECT_EQ(media[2].kind, "application");
    EXPECT_TRUE(media[2].payloadTypes.empty());
    EXPECT_EQ(negotiatedPayloadType(media[0], "video/H264"), 108);
    EXPECT_EQ(negotiatedPayloadType(media[1], "audio/opus"), 111);  // encoding names compare without case
    EXPECT_EQ(negotiatedPayloadType(media[0], "video/VP8"), 108);   // unknown: first of the m-line
    // Header extensions by id, with or without a direction.
    const auto ext = parseSdpMedia("m=video 9 RTP/AVP 96\r\na=extmap:3 urn:a\r\na=extmap:12/sendonly  urn:b x\r\n");
    ASSERT_EQ(ext.size(), 1u);
    EXPECT_EQ(ext[0].extmap, (std::map<int, std::string>{{3, "urn:a"}, {12, "urn:b"}}));
}

TEST(SdpInfo, RejectedMlineAndCodecList) {
    std::string sdp = "v=0\nm=video 0 UDP/TLS/RTP/SAVPF 96\na=rtpmap:96 H264/90000\nm=audio 9 RTP/AVP 111 0\n"
                      "a=rtpmap:111 opus/48000/2\na=rtpmap:0 PCMU/8000\n";
    auto media = parseSdpMedia(sdp);
    ASSERT_EQ(media.size(), 2u);
    EXPECT_FALSE(negotiatedPayloadType(media[0], "video/H264"));  // port 0: rejected
    auto codecs = negotiatedCodecs(sdp);
    ASSERT_EQ(codecs.size(), 2u);
    EXPECT_EQ(codecs[0].mimeType, "audio/opus");
    EXPECT_EQ(codecs[0].payloadType, 111);
    EXPECT_EQ(codecs[0].clockRate, 48000u);
    EXPECT_EQ(codecs[1].mimeType, "audio/PCMU");
    // The stack writes "OPUS" and "h264" in places; the MIME types come out in the usual spelling.
    auto upper = negotiatedCodecs("v=0\nm=audio 9 RTP/AVP 111\na=rtpmap:111 OPUS/48000/2\n"
                                  "m=video 9 RTP/AVP 102 103\na=rtpmap:102 h264/90000\na=rtpmap:103 X-Custom/90000\n");
    ASSERT_EQ(upper.size(), 3u);
    EXPECT_EQ(upper[0].mimeType, "audio/opus");
    EXPECT_EQ(upper[1].mimeType, "video/H264");
    EXPECT_EQ(upper[2].mimeType, "video/X-Custom");
}

TEST(RtpRewrite, StampsPayloadTypeAndSsrcKeepingTheRest) {
    std::vector<uint8_t> p = {0x80, 0xE0, 0x12, 0x34, 1, 2, 3, 4, 9, 9, 9, 9, 0xAA, 0xBB};  // marker set, PT 96
    ASSERT_TRUE(rewriteRtpHeader(p, 108, 0x11223344));
    EXPECT_EQ(p, (std::vector<uint8_t>{0x80, 0x80 | 108, 0x12, 0x34, 1, 2, 3, 4, 0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB}));
    p[1] = 96;  // marker clear stays clear
    ASSERT_TRUE(rewriteRtpHeader(p, 111, 1));
    EXPECT_EQ(p[1], 111);

    std::vector<uint8_t> shortPacket(11, 0x80);
    EXPECT_FALSE(rewriteRtpHeader(shortPacket, 96, 1));
    std::vector<uint8_t> notRtp(12, 0x40);  // version 1
    EXPECT_FALSE(rewriteRtpHeader(notRtp, 96, 1));
}

TEST(CodecCaps, H264AndOpusTracks) {
    auto v = codecCapsFields(TrackSpec{"video/H264", 90000, 0,
                                       "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f", "video",
                                       "velkor"});
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(v->media, "video");
    EXPECT_EQ(v->encodingName, "H264");
    using KV = std::vector<std::pair<std::string, std::string>>;
    // The stack chooses by "profile", not by profile-level-id.
    EXPECT_EQ(v->fields, (KV{{"level-asymmetry-allowed", "1"},
                             {"packetization-mode", "1"},
                             {"profile-level-id", "42e01f"},
                             {"profile", "constrained-baseline"}}));
    auto a = codecCapsFields(TrackSpec{"audio/opus", 48000, 2, "", "audio", "velkor"});
    ASSERT_TRUE(a);
    EXPECT_EQ(a->encodingName, "OPUS");
    EXPECT_EQ(a->fields, (KV{{"encoding-params", "2"}}));

    EXPECT_FALSE(codecCapsFields(TrackSpec{"H264", 90000}));
    EXPECT_FALSE(codecCapsFields(TrackSpec{"text/plain", 1000}));
    EXPECT_FALSE(codecCapsFields(TrackSpec{"video/H264", 0}));
    EXPECT_FALSE(codecCapsFields(TrackSpec{"video/H264", 90000, 0, "profile-level-id=zz"}));
    EXPECT_FALSE(codecCapsFields(TrackSpec{"video/H264", 90000, 0, "novalue"}));
}

TEST(CodecCaps, H264ProfileNames) {
    EXPECT_EQ(h264ProfileName("42e01f"), "constrained-baseline");
    EXPECT_EQ(h264ProfileName("42C01F"), "constrained-baseline");
    EXPECT_EQ(h264ProfileName("42001f"), "baseline");
    EXPECT_EQ(h264ProfileName("4d001f"), "main");
    EXPECT_EQ(h264ProfileName("64001f"), "high");
    EXPECT_EQ(h264ProfileName("640c1f"), "constrained-high");
    EXPECT_EQ(h264ProfileName("ff001f"), "");
    EXPECT_EQ(h264ProfileName("42e0"), "");
}

TEST(SdpTrackIds, OurIdsReplaceGeneratedOnes) {
    std::string out = applyTrackIds(kAnswer, {{11, "velkor", "video"}, {22, "velkor", "audio"}});
    // Video had no a=msid: added after a=mid; its ssrc msid rewritten.
    EXPECT_NE(out.find("a=mid:0\r\na=msid:velkor video\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("a=ssrc:11 msid:velkor video\r\n"), std::string::npos);
    EXPECT_NE(out.find("a=ssrc:11 cname:x\r\n"), std::string::npos);
    // Audio had one: replaced, not duplicated.
    EXPECT_NE(out.find("a=msid:velkor audio\r\n"), std::string::npos);
    EXPECT_EQ(out.find("webrtctransceiver"), std::string::npos);
    EXPECT_EQ(out.find("a=msid:", out.find("a=msid:velkor audio") + 1), std::string::npos);
    // Everything else unchanged.
    EXPECT_EQ(parseSdpMedia(out).size(), 3u);
    EXPECT_EQ(out.size(), std::string(kAnswer).size() + std::string("a=msid:velkor video\r\n").size() -
                              1 * (std::string("user1@host-2 webrtctransceiver0").size() - std::string("velkor video").size()) -
                              2 * (std::string("user1@host-2 webrtctransceiver1").size() - std::string("velkor audio").size()));
    // An SSRC that is not ours leaves the description alone.
    EXPECT_EQ(applyTrackIds(kAnswer, {{99, "s", "t"}}), kAnswer);
}

// The offers' video m-line: the playout-delay extension under `ext` (its a=extmap line).
std::string offerWith(const std::string& ext) {
    return "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
           "m=video 9 UDP/TLS/RTP/SAVPF 108 109\r\na=mid:0\r\na=extmap:1 urn:ietf:params:rtp-hdrext:toffset\r\n" +
           ext +
           "a=rtpmap:108 H264/90000\r\n"
           "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:1\r\na=extmap:5 " + std::string(kPlayoutDelayUri) + "\r\n"
           "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:2\r\n";
}

TEST(SdpExtensions, AnswersThePlayoutDelayUnderTheOfferedId) {
    const std::string uri(kPlayoutDelayUri);
    struct Case {
        const char* name;
        std::string offerLine;
        std::vector<uint32_t> ssrcs;
        std::string added;  // the line the video m-line gains after a=mid, "" for none
    };
    const std::vector<Case> cases{
        {"offered as 5", "a=extmap:5 " + uri + "\r\n", {11}, "a=extmap:5 " + uri},
        {"offered with a direction", "a=extmap:7/recvonly " + uri + "\r\n", {11}, "a=extmap:7 " + uri},
        {"not offered", "", {11}, ""},
        {"an id the one-byte form cannot carry", "a=extmap:15 " + uri + "\r\n", {11}, ""},
        {"no track of ours asks", "a=extmap:5 " + uri + "\r\n", {99}, ""},
    };
    for (const auto& c : cases) {
        const std::string out = answerHeaderExtension(kAnswer, offerWith(c.offerLine), c.ssrcs, kPlayoutDelayUri);
        if (c.added.empty()) {
            EXPECT_EQ(out, kAnswer) << c.name;
            continue;
        }
        EXPECT_NE(out.find("a=mid:0\r\n" + c.added + "\r\n"), std::string::npos) << c.name << "\n" << out;
        EXPECT_EQ(out.size(), std::string(kAnswer).size() + c.added.size() + 2) << c.name;
        const auto media = parseSdpMedia(out);
        ASSERT_EQ(media.size(), 3u) << c.name;
        EXPECT_EQ(media[0].extmap.size(), 1u) << c.name;
        EXPECT_TRUE(media[1].extmap.empty()) << c.name;  // the audio m-line offered it, but its track did not ask
    }
    // An answer that already has the line is not given a second one.
    const std::string once = answerHeaderExtension(kAnswer, offerWith("a=extmap:5 " + uri + "\r\n"), {11}, kPlayoutDelayUri);
    EXPECT_EQ(answerHeaderExtension(once, offerWith("a=extmap:5 " + uri + "\r\n"), {11}, kPlayoutDelayUri), once);
}

TEST(RtpRewrite, PlayoutDelayGoesIntoAOneByteHeaderExtension) {
    auto packet = [](uint8_t first, size_t csrcs, std::vector<uint8_t> payload) {
        std::vector<uint8_t> p{first, 0xe0, 0x12, 0x34, 0, 0, 0x56, 0x78, 0xaa, 0xbb, 0xcc, 0xdd};
        for (size_t i = 0; i < 4 * csrcs; ++i) p.push_back(uint8_t(0x40 + i));
        p.insert(p.end(), payload.begin(), payload.end());
        return p;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> in;
        PlayoutDelay delay;
        std::vector<uint8_t> ext;  // the 8 bytes expected after the header; empty: copied unchanged
    };
    const std::vector<Case> cases{
        {"zero delay", packet(0x80, 0, {1, 2, 3}), {0, 0}, {0xbe, 0xde, 0, 1, 0x52, 0x00, 0x00, 0x00}},
        {"10 ms units, 12 bits each", packet(0x80, 0, {1}), {120, 40950}, {0xbe, 0xde, 0, 1, 0x52, 0x00, 0xcf, 0xff}},
        {"beyond 12 bits is capped", packet(0x80, 0, {1}), {50000, 60000}, {0xbe, 0xde, 0, 1, 0x52, 0xff, 0xff, 0xff}},
        {"after two CSRCs", packet(0x82, 2, {9, 9}), {0, 0}, {0xbe, 0xde, 0, 1, 0x52, 0, 0, 0}},
        {"padding stays at the end", packet(0xa0, 0, {7, 0, 2}), {0, 0}, {0xbe, 0xde, 0, 1, 0x52, 0, 0, 0}},
        {"an extension already there", packet(0x90, 0, {0xbe, 0xde, 0, 1, 0x11, 1, 2, 3, 5}), {0, 0}, {}},
        {"not RTP", std::vector<uint8_t>{0x40, 1, 2}, {0, 0}, {}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> out(withPlayoutDelaySize(c.in));
        writeWithPlayoutDelay(c.in, out, 5, c.delay);
        if (c.ext.empty()) {
            EXPECT_EQ(out, c.in) << c.name;
            continue;
        }
        const size_t header = 12 + 4 * size_t(c.in[0] & 0x0f);
        ASSERT_EQ(out.size(), c.in.size() + 8) << c.name;
        EXPECT_EQ(out[0], c.in[0] | 0x10) << c.name;
        EXPECT_TRUE(std::equal(c.in.begin() + 1, c.in.begin() + ptrdiff_t(header), out.begin() + 1)) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + ptrdiff_t(header), out.begin() + ptrdiff_t(header) + 8), c.ext) << c.name;
        // An RTP reader finds the same payload behind the extension.
        const auto in = velkor::parseRtpHeader(c.in), got = velkor::parseRtpHeader(out);
        ASSERT_TRUE(in && got) << c.name;
        EXPECT_EQ(got->payloadSize, in->payloadSize) << c.name;
        EXPECT_TRUE(std::equal(c.in.begin() + ptrdiff_t(in->payloadOffset), c.in.end(), out.begin() + ptrdiff_t(got->payloadOffset)))
            << c.name;
    }
}

TEST(SignalJson, CandidatesRoundTripAndBadPayloadsFail) {
    IceCandidate c{"candidate:1 1 UDP 5 127.0.0.1 5000 typ relay", "0", 0, "abcd"};
    EXPECT_EQ(toJson(c),
              R"({"candidate":"candidate:1 1 UDP 5 127.0.0.1 5000 typ relay","sdpMLineIndex":0,"sdpMid":"0","usernameFragment":"abcd"})");
    auto back = candidateFromJson(toJson(c));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->candidate, c.candidate);
    EXPECT_EQ(back->sdpMid, "0");
    EXPECT_EQ(back->sdpMLineIndex, 0);
    EXPECT_EQ(back->usernameFragment, "abcd");
    EXPECT_EQ(toJson(IceCandidate{"x", "", -1, ""}), R"({"candidate":"x","sdpMLineIndex":null,"sdpMid":null,"usernameFragment":null})");

    auto nulls = candidateFromJson(R"({"candidate":"x","sdpMid":null,"sdpMLineIndex":null})");
    ASSERT_TRUE(nulls);
    EXPECT_EQ(nulls->sdpMLineIndex, -1);
    EXPECT_TRUE(nulls->sdpMid.empty());

    for (const char* bad : {"", "[]", "\"x\"", "{", R"({"candidate":5})", R"({"candidate":"x","sdpMid":1})",
                            R"({"candidate":"x","sdpMLineIndex":"0"})", R"({"candidate":"x","sdpMLineIndex":-1})",
                            R"({"candidate":"x","sdpMLineIndex":1.5})", R"({"candidate":"x","usernameFragment":{}})"})
        EXPECT_FALSE(candidateFromJson(bad)) << bad;
}

TEST(SignalJson, Descriptions) {
    EXPECT_EQ(toJson(SessionDescription{"answer", "v=0\r\n"}), R"({"sdp":"v=0\r\n","type":"answer"})");
    auto d = descriptionFromJson(R"({"type":"offer","sdp":"v=0"})");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->type, "offer");
    EXPECT_EQ(d->sdp, "v=0");
    EXPECT_FALSE(descriptionFromJson(R"({"type":"offer","sdp":7})"));
    EXPECT_FALSE(descriptionFromJson("null"));
}

namespace {

std::vector<uint8_t> rtpPacket(uint16_t seq, uint32_t ts, uint32_t ssrc) {
    return {0x80, 96, uint8_t(seq >> 8), uint8_t(seq), uint8_t(ts >> 24), uint8_t(ts >> 16), uint8_t(ts >> 8),
            uint8_t(ts), uint8_t(ssrc >> 24), uint8_t(ssrc >> 16), uint8_t(ssrc >> 8), uint8_t(ssrc), 0xAB};
}

std::pair<uint16_t, uint32_t> seqTs(const std::vector<uint8_t>& p) {
    return {uint16_t(p[2] << 8 | p[3]), uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7]};
}

}  // namespace

TEST(RtpContinuity, NewProducerRunsFollowTheLastPacketSent) {
    struct Step {
        uint16_t seq;
        uint32_t ts;
        uint32_t ssrc;
        int64_t nowMs;
        uint16_t wantSeq;
        uint32_t wantTs;
    };
    // 90 kHz clock: 1000 ms between runs advance the timestamp by 90000.
    const std::vector<Step> steps = {
        {50000, 1000, 0xA, 10, 50000, 1000},        // the first run keeps its own numbers
        {50001, 4000, 0xA, 76, 50001, 4000},
        {50001, 4000, 0xA, 77, 50001, 4000},        // a repeat keeps its mapping
        {100, 777, 0xB, 1077, 50002, 94000},        // new SSRC starting behind: continues
        {101, 3777, 0xB, 1143, 50003, 97000},
        {65535, 9000, 0xC, 2143, 50004, 187000},    // a third run across the wrap
        {0, 12000, 0xC, 2209, 50005, 190000},
        {20000, 15000, 0xC, 3209, 50006, 280000},   // same SSRC, sequence jump: a new run
        {20002, 21000, 0xC, 3275, 50008, 286000},   // a lost packet stays a gap
        {20001, 18000, 0xC, 3280, 50007, 283000},   // late packet keeps its place
    };
    RtpContinuity c(90000);
    for (size_t i = 0; i < steps.size(); ++i) {
        const auto& s = steps[i];
        auto p = rtpPacket(s.seq, s.ts, s.ssrc);
        c.apply(p, s.nowMs);
        EXPECT_EQ(seqTs(p), std::make_pair(s.wantSeq, s.wantTs)) << "step " << i;
        EXPECT_EQ(p[8], uint8_t(s.ssrc >> 24));  // SSRC and payload left to rewriteRtpHeader
        EXPECT_EQ(p.back(), 0xAB);
    }
}
