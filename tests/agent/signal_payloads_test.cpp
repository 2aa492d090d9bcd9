/*
 * Checks how the signal payload decoders treat well-formed, oddly typed and malformed JSON, and
 * that an ICE candidate survives an encode after decoding.
 */
#include <gtest/gtest.h>

#include "agent/signal_payloads.h"

using namespace velkor;

TEST(SignalPayloads, SettingsValueNeedsAnObjectOfStrings) {
    // The value string comes back untrimmed. A missing "value" gives an empty string, while any
    // member that is not a string, a non-object, or unparsable text gives nullopt.
    EXPECT_EQ(settingsValue(R"({"value":"h264"})"), "h264");
    EXPECT_EQ(settingsValue(R"({"value":" mute ","x":"y"})"), " mute ");
    EXPECT_EQ(settingsValue(R"({})"), "");
    EXPECT_EQ(settingsValue(R"({"value":5})"), std::nullopt);
    EXPECT_EQ(settingsValue(R"({"value":"a","n":1})"), std::nullopt);
    EXPECT_EQ(settingsValue(R"("h264")"), std::nullopt);
    EXPECT_EQ(settingsValue("garbage"), std::nullopt);
}

TEST(SignalPayloads, DisplayChoice) {
    // A numeric index is truncated toward zero (1.9 → 1, -0.5 → 0). A string index leaves index
    // empty but "all" is still read. 1e300 is out of range and yields -1. A non-object yields no
    // choice at all.
    auto d = decodeDisplayChoice(R"({"index":1.9,"all":false})");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->index, 1);
    EXPECT_EQ(d->all, false);
    d = decodeDisplayChoice(R"({"index":-0.5})");
    EXPECT_EQ(d->index, 0);
    d = decodeDisplayChoice(R"({"index":"1","all":true})");
    EXPECT_EQ(d->index, std::nullopt);
    EXPECT_EQ(d->all, true);
    d = decodeDisplayChoice(R"({"index":1e300})");
    EXPECT_EQ(d->index, -1);
    EXPECT_EQ(decodeDisplayChoice("[]"), std::nullopt);
}

TEST(SignalPayloads, CandidateAndDescription) {
    // A null usernameFragment decodes to nullopt and encodes back as null; the dumped keys come
    // out in sorted order.
    auto c = decodeIceCandidate(R"({"candidate":"candidate:1 1 udp 1 127.0.0.1 5000 typ relay","sdpMid":"0","sdpMLineIndex":0,"usernameFragment":null})");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->sdpMid, "0");
    EXPECT_EQ(c->sdpMLineIndex, 0);
    EXPECT_EQ(c->usernameFragment, std::nullopt);
    EXPECT_EQ(encodeIceCandidate(*c).dump(),
              R"({"candidate":"candidate:1 1 udp 1 127.0.0.1 5000 typ relay","sdpMLineIndex":0,"sdpMid":"0","usernameFragment":null})");
    // A wrongly typed field rejects the whole candidate rather than being skipped.
    EXPECT_FALSE(decodeIceCandidate(R"({"candidate":1})"));
    EXPECT_FALSE(decodeIceCandidate(R"({"sdpMLineIndex":"0"})"));
    EXPECT_FALSE(decodeIceCandidate("[]"));
    auto o = decodeSessionDescription(R"({"type":"offer","sdp":"v=0"})");
    ASSERT_TRUE(o);
    EXPECT_EQ(o->sdp, "v=0");
    // Only known description types are accepted.
    EXPECT_FALSE(decodeSessionDescription(R"({"type":"bogus","sdp":"v=0"})"));
    EXPECT_FALSE(decodeSessionDescription(R"({"sdp":5})"));
}
