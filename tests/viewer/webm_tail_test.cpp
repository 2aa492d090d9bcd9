// Where a live recorder's WebM cut off at any byte ends cleanly: every prefix of a synthetic
// recording (unknown-size segment and clusters, blocks, a cluster of known size) is cut at the
// end of its last whole element.
#include <gtest/gtest.h>

#include <vector>

#include "viewer/webm_tail.h"

using namespace velkor;

namespace {

std::string id(uint32_t v) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (v >> shift || !out.empty()) out += static_cast<char>((v >> shift) & 0xFF);
    }
    return out;
}
std::string size1(size_t n) { return std::string(1, static_cast<char>(0x80 | n)); }  // n < 127
std::string element(uint32_t i, const std::string& body) { return id(i) + size1(body.size()) + body; }
const std::string kUnknown = "\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF";

struct sample {
    std::string bytes;
    std::vector<std::pair<uint64_t, uint64_t>> ends;  // (end of a whole element, blocks before it)
};

sample recording() {
    sample s;
    s.bytes = element(0x1A45DFA3, element(0x4282, "webm"));
    s.bytes += id(0x18538067) + kUnknown;
    s.bytes += element(0x1549A966, element(0x2AD7B1, "\x0F\x42\x40"));
    s.bytes += element(0x1654AE6B, element(0xAE, element(0xD7, "\x01")));
    uint64_t blocks = 0;
    for (int c = 0; c < 2; ++c) {
        s.bytes += id(0x1F43B675) + kUnknown;
        s.bytes += element(0xE7, std::string(1, static_cast<char>(c)));
        for (int b = 0; b < 3; ++b) {
            s.bytes += element(b == 1 ? 0xA0 : 0xA3, std::string(20 + b, 'x'));
            s.ends.push_back({s.bytes.size(), ++blocks});
        }
    }
    s.bytes += element(0x1F43B675, element(0xE7, "\x05") + element(0xA3, "yy"));  // known size
    s.ends.push_back({s.bytes.size(), ++blocks});
    return s;
}

webmCut cutOf(const std::string& bytes) {
    ReadAt read = [&](uint64_t off, size_t n) { return off >= bytes.size() ? std::string() : bytes.substr(off, n); };
    return wholeWebmLength(read, bytes.size());
}

}  // namespace

TEST(WebmTail, EveryPrefixEndsAfterItsLastWholeBlock) {
    const sample s = recording();
    const webmCut whole = cutOf(s.bytes);
    EXPECT_TRUE(whole.webm);
    EXPECT_EQ(whole.length, s.bytes.size());
    EXPECT_EQ(whole.blocks, 7u);
    for (size_t n = 0; n <= s.bytes.size(); ++n) {
        uint64_t want = 0, blocks = 0;
        for (auto [end, count] : s.ends) {
            if (end <= n) want = end, blocks = count;
        }
        const webmCut c = cutOf(s.bytes.substr(0, n));
        ASSERT_EQ(c.length, want) << "prefix " << n;
        ASSERT_EQ(c.blocks, blocks) << "prefix " << n;
    }
}

TEST(WebmTail, OtherDataIsNotWebm) {
    EXPECT_FALSE(cutOf("").webm);
    EXPECT_FALSE(cutOf(std::string(5000, 'a')).webm);
    EXPECT_FALSE(cutOf(element(0x1A45DFA3, "x") + element(0x1549A966, "y")).webm);  // no segment
    // A header whose declared size runs past the end of the file.
    EXPECT_FALSE(cutOf(id(0x1A45DFA3) + size1(100) + "abc").webm);
}
