/*
 * Tests the Annex B start-code splitter. readAnnexBNALUs pulls bytes from a byteReader and hands
 * each unit between start codes to a callback, while annexBSplitter does the same for pushed
 * buffers. scriptedReader replays fixed chunks, so each stream can be fed at several read sizes,
 * and every size must yield the same units. The expected results show a unit is passed on only
 * after a following start code has been seen.
 */
#include "media/annexb.h"

#include <gtest/gtest.h>

#include <deque>

using namespace velkor;
using namespace velkor::media;
using bytes = std::vector<uint8_t>;

namespace {

// Hands out scripted chunks, then the end of the stream or an error.
class scriptedReader : public byteReader {
public:
    // Chunks still to serve; a chunk larger than the caller's buffer is served across several
    // reads.
    std::deque<bytes> chunks;
    // When set, a read past the last chunk fails with this text instead of returning 0.
    std::optional<std::string> endError;
    // Serves at most buf.size() bytes from the front chunk only, so one read never spans two
    // chunks.
    Result<size_t> read(std::span<uint8_t> buf) override {
        if (chunks.empty()) {
            if (endError) return Error(*endError);
            return size_t(0);
        }
        auto& c = chunks.front();
        size_t n = std::min(buf.size(), c.size());
        std::copy(c.begin(), c.begin() + ptrdiff_t(n), buf.begin());
        c.erase(c.begin(), c.begin() + ptrdiff_t(n));
        if (c.empty()) chunks.pop_front();
        return n;
    }
};

// Cuts the stream into chunk-sized reads, collects every unit handed on and expects the whole run
// to succeed.
std::vector<bytes> splitAll(const bytes& stream, size_t chunk) {
    scriptedReader r;
    for (size_t i = 0; i < stream.size(); i += chunk)
        r.chunks.emplace_back(stream.begin() + ptrdiff_t(i), stream.begin() + ptrdiff_t(std::min(stream.size(), i + chunk)));
    std::vector<bytes> out;
    auto st = readAnnexBNALUs(r, [&](std::span<const uint8_t> n) {
        out.emplace_back(n.begin(), n.end());
        return Status{};
    });
    EXPECT_TRUE(st.ok());
    return out;
}

}  // namespace

TEST(AnnexB, SplitsTheSameAtEveryReadBoundary) {
    struct tc {
        const char* name;
        bytes stream;
        std::vector<bytes> want;
    };
    // Expected units exclude their start codes. In the first case both 00 00 00 01 and 00 00 01
    // mark starts, and the bytes after the final code are held back.
    const tc cases[] = {
        {"4-byte and 3-byte codes",
         {0, 0, 0, 1, 0x09, 0xf0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xce, 0, 0, 1, 0x09},
         {{0x09, 0xf0}, {0x67, 0x42}, {0x68, 0xce}}},
        {"garbage before the first code dropped", {0xaa, 0xbb, 0, 0, 1, 0x41, 0x01, 0, 0, 1, 0x41, 0x02, 0xff},
         {{0x41, 0x01}}},
        {"empty unit between codes skipped", {0, 0, 1, 0, 0, 1, 0x65, 0x88, 0, 0, 0, 1, 0x09, 0x10}, {{0x65, 0x88}}},
        {"unit ending in a zero before a 4-byte code", {0, 0, 1, 0x06, 0x00, 0, 0, 0, 1, 0x09, 0x10}, {{0x06, 0x00}}},
        {"no start code at all", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}},
        {"last unit never handed on", {0, 0, 0, 1, 0x41, 0x9a, 0x9b}, {}},
    };
    // Sizes 1, 2, 3 and 5 cut the start codes at every offset, while 32768 delivers each stream in
    // a single read.
    for (const auto& c : cases)
        for (size_t chunk : {size_t(1), size_t(2), size_t(3), size_t(5), size_t(32768)})
            EXPECT_EQ(splitAll(c.stream, chunk), c.want) << c.name << " chunk " << chunk;
}

// A unit followed by a start code at the very end of the pushed data is held until at least one
// more byte arrives after the code.
TEST(AnnexB, ThreeByteCodeAtTheEndWaitsForOneMoreByte) {
    std::vector<bytes> got;
    annexBSplitter s([&](std::span<const uint8_t> n) {
        got.emplace_back(n.begin(), n.end());
        return Status{};
    });
    ASSERT_TRUE(s.push(bytes{0, 0, 1, 0xaa, 0, 0, 1}).ok());
    EXPECT_TRUE(got.empty());
    ASSERT_TRUE(s.push(bytes{0xbb}).ok());
    EXPECT_EQ(got, (std::vector<bytes>{{0xaa}}));
}

// With no start codes nothing can be emitted, yet over 400 pushes of 32 KiB the buffered size must
// stay at most kAnnexBMaxBuffered while passing half of it. With leadingCode, the flood follows an
// open unit.
TEST(AnnexB, BufferStaysBoundedWithoutStartCodes) {
    for (bool leadingCode : {false, true}) {
        std::vector<bytes> got;
        annexBSplitter s([&](std::span<const uint8_t> n) {
            got.emplace_back(n.begin(), n.end());
            return Status{};
        });
        if (leadingCode) {
            ASSERT_TRUE(s.push(bytes{0, 0, 0, 1, 0x65}).ok());
        }
        bytes junk(32768, 0xff);
        size_t most = 0;
        for (int i = 0; i < 400; ++i) {  // 12.5 MiB
            ASSERT_TRUE(s.push(junk).ok());
            most = std::max(most, s.buffered());
        }
        EXPECT_LE(most, kAnnexBMaxBuffered + 0u) << leadingCode;
        EXPECT_GT(most, kAnnexBMaxBuffered / 2) << leadingCode;
        // Codes after the flood are still found.
        ASSERT_TRUE(s.push(bytes{0, 0, 1, 0x41, 0x01, 0, 0, 1, 0x41, 0x02}).ok());
        ASSERT_FALSE(got.empty());
        // Only 41 01 is complete, because 41 02 has no following code yet.
        EXPECT_EQ(got.back(), (bytes{0x41, 0x01}));
    }
}

// A callback error stops the loop at once: three units could be handed on, but calls stops at two
// and that error is returned.
TEST(AnnexB, ErrorsEndTheReader) {
    {
        scriptedReader r;
        r.chunks = {{0, 0, 1, 0x41, 0, 0, 1, 0x42, 0, 0, 1, 0x43, 0, 0, 1, 0x44}};
        int calls = 0;
        auto st = readAnnexBNALUs(r, [&](std::span<const uint8_t>) {
            return ++calls == 2 ? Status(Error("sink full")) : Status{};
        });
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().text(), "sink full");
        EXPECT_EQ(calls, 2);
    }
    {
        scriptedReader r;
        r.chunks = {{0, 0, 1, 0x41, 0, 0, 1, 0x42}};
        // The read error after the last chunk is returned. The unit 41 was already handed on, and
        // 42, having no following code, is not.
        r.endError = "read: broken";
        int calls = 0;
        auto st = readAnnexBNALUs(r, [&](std::span<const uint8_t>) {
            ++calls;
            return Status{};
        });
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().text(), "read: broken");
        EXPECT_EQ(calls, 1);
    }
}
