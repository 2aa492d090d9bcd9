/*
 * Tests the JPEG chunk format and its reassembly. makeJpegChunks splits a picture into messages,
 * each with a 9-byte header holding the frame id, chunk index and chunk count, followed by at most
 * 16375 data bytes. parseJpegChunk reads that header back and rejects other messages.
 * frameAssembler collects parsed chunks in any order, with duplicates, and returns the whole
 * picture once every index has arrived. Its pending state stays bounded by a frame count and a
 * byte count, and frame ids are ordered across 32-bit wraparound.
 */
#include "media/jpeg_chunks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

using namespace velkor::media;

namespace {

// Byte i is i * 31 + i / 251 truncated to a char, a pattern that varies along the picture and
// starts with a zero byte, so joined chunks must match exactly.
std::string picture(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char(i * 31 + i / 251);
    return s;
}

}  // namespace

TEST(JpegChunks, SizesAndHeaders) {
    struct tc {
        size_t length;
        size_t chunks;
        size_t lastData;
    };
    // A chunk carries 16375 data bytes, so 16376 bytes need a second chunk holding 1 byte, and
    // 100000 bytes give 6 full chunks (98250 bytes) plus a last chunk of 1750.
    const tc cases[] = {{1, 1, 1}, {16375, 1, 16375}, {16376, 2, 1}, {2 * 16375, 2, 16375}, {100000, 7, 100000 - 6 * 16375}};
    for (const auto& c : cases) {
        const std::string jpeg = picture(c.length);
        auto chunks = makeJpegChunks(0xa1b2c3d4, jpeg);
        ASSERT_EQ(chunks.size(), c.chunks) << c.length;
        std::string joined;
        for (size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_LE(chunks[i].size(), 16384u);
            // The header adds 9 bytes, so a full chunk is 9 + 16375 = 16384 bytes, exactly the cap
            // checked just above.
            EXPECT_EQ(chunks[i].size(), 9 + (i + 1 == chunks.size() ? c.lastData : 16375)) << c.length;
            auto p = parseJpegChunk(chunks[i]);
            ASSERT_TRUE(p.has_value());
            EXPECT_EQ(p->frameId, 0xa1b2c3d4u);
            EXPECT_EQ(p->index, i);
            EXPECT_EQ(p->count, c.chunks);
            joined += p->data;
        }
        EXPECT_EQ(joined, jpeg);
    }
    // Little-endian header bytes.
    auto one = makeJpegChunks(0x01020304, picture(20000));
    // 20000 bytes give two chunks. Chunk 1's header is a leading 0x01, then frame id 0x01020304 as
    // 04 03 02 01, then index 1 as 01 00, then count 2 as 02 00.
    EXPECT_EQ(one[1].substr(0, 9), std::string("\x01\x04\x03\x02\x01\x01\x00\x02\x00", 9));
    // An empty picture yields no chunks at all, not one empty chunk.
    EXPECT_TRUE(makeJpegChunks(1, "").empty());
}

TEST(JpegChunks, ParseRejectsOtherMessages) {
    // Both inputs are rejected: eight bytes is shorter than the header, and the second has a
    // leading byte of 0x02 instead of 0x01.
    EXPECT_FALSE(parseJpegChunk(std::string("\x01\x00\x00\x00\x00\x00\x00\x01", 8)).has_value());  // 8 bytes
    EXPECT_FALSE(parseJpegChunk(std::string("\x02\x00\x00\x00\x00\x00\x00\x01\x00X", 10)).has_value());
    EXPECT_FALSE(parseJpegChunk("").has_value());
    // Frame id 5, index 0, count 1, and one data byte after the 9-byte header.
    const std::string msg("\x01\x05\x00\x00\x00\x00\x00\x01\x00X", 10);
    auto p = parseJpegChunk(msg);  // the chunk's data points into msg
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->data, "X");
}

TEST(FrameAssembler, AnyOrderAndDuplicatesGiveTheSamePicture) {
    const std::string jpeg = picture(4 * 16375 + 77);
    auto chunks = makeJpegChunks(9, jpeg);
    ASSERT_EQ(chunks.size(), 5u);
    // Duplicated indices must not count twice: in {1, 1, 0, 3, 3, 2, 4} the picture completes only
    // on the final 4.
    const std::vector<std::vector<size_t>> orders = {
        {0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}, {2, 0, 4, 1, 3}, {1, 1, 0, 3, 3, 2, 4}, {4, 4, 4, 0, 1, 2, 3}};
    for (const auto& order : orders) {
        frameAssembler a;
        std::optional<std::string> done;
        for (size_t k = 0; k < order.size(); ++k) {
            auto p = parseJpegChunk(chunks[order[k]]);
            auto r = a.pushChunk(p->frameId, p->index, p->count, p->data);
            if (k + 1 < order.size()) {
                EXPECT_FALSE(r.has_value()) << "completed early at step " << k;
            } else {
                done = r;
            }
        }
        ASSERT_TRUE(done.has_value());
        EXPECT_EQ(*done, jpeg);
        // Completing a picture removes its entry.
        EXPECT_EQ(a.pendingFrames(), 0u);
        // A duplicate after completion starts a new entry and never completes by itself.
        auto p = parseJpegChunk(chunks[0]);
        EXPECT_FALSE(a.pushChunk(p->frameId, p->index, p->count, p->data).has_value());
    }
}

TEST(FrameAssembler, IndexOutOfRangeAndChangedCount) {
    frameAssembler a;
    // Both calls are ignored without creating an entry: index 2 is not below count 2, and a count
    // of 0 is invalid.
    EXPECT_FALSE(a.pushChunk(1, 2, 2, "x").has_value());  // index == count: ignored
    EXPECT_FALSE(a.pushChunk(1, 0, 0, "x").has_value());  // count 0
    EXPECT_EQ(a.pendingFrames(), 0u);
    // Two chunks announced, then the same frame id with a count of three: starts over.
    EXPECT_FALSE(a.pushChunk(5, 0, 2, "AA").has_value());
    EXPECT_FALSE(a.pushChunk(5, 0, 3, "aa").has_value());
    EXPECT_FALSE(a.pushChunk(5, 1, 3, "bb").has_value());
    auto r = a.pushChunk(5, 2, 3, "cc");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, "aabbcc");
    // A single-chunk picture completes at once.
    EXPECT_EQ(a.pushChunk(6, 0, 1, "solo").value_or(""), "solo");
}

TEST(FrameAssembler, IncompletePicturesStayBounded) {
    frameAssembler a;
    // Frames 1..5 lose a chunk each; frame 6 completes and drops them all.
    for (uint32_t id = 1; id <= 5; ++id) a.pushChunk(id, 0, 2, "half");
    EXPECT_EQ(a.pendingFrames(), 5u);
    a.pushChunk(7, 0, 2, "newer");  // newer than the completed one: kept
    a.pushChunk(6, 0, 2, "a");
    EXPECT_TRUE(a.pushChunk(6, 1, 2, "b").has_value());
    // Frames 1 to 5 are older than frame 6 and are gone, and only frame 7 is left; the 5 pending
    // bytes are its "newer".
    EXPECT_EQ(a.pendingFrames(), 1u);
    EXPECT_EQ(a.pendingBytes(), 5u);

    // Never completing: the count stays capped, the newest kept.
    frameAssembler b;
    // 100 frames that never complete: the oldest are evicted at kMaxPending, so the newest, 199,
    // is still there to finish.
    for (uint32_t id = 100; id < 200; ++id) b.pushChunk(id, 0, 3, "x");
    EXPECT_EQ(b.pendingFrames(), frameAssembler::kMaxPending);
    b.pushChunk(199, 1, 3, "y");
    EXPECT_EQ(b.pushChunk(199, 2, 3, "z").value_or(""), "xyz");
    EXPECT_EQ(b.pendingFrames(), 0u);  // all older ones dropped

    // Byte cap: large chunks of pictures that never complete.
    frameAssembler c;
    const std::string big(16375, 'q');
    // Frame ids 1 to 6 each receive 1000 chunks of 16375 bytes, and a count of 1001 keeps every
    // frame incomplete. The byte cap must hold while at least one frame survives.
    for (uint16_t i = 0; i < 6000; ++i) c.pushChunk(1 + i / 1000, i % 1000, 1001, big);
    EXPECT_LE(c.pendingBytes(), frameAssembler::kMaxPendingBytes);
    EXPECT_GE(c.pendingFrames(), 1u);
}

TEST(FrameAssembler, FrameIdsWrapAround) {
    frameAssembler a;
    // Id 1 counts as newer than 0xffffffff, so completing frame 1 evicts the wrapped-around older
    // entry.
    a.pushChunk(0xffffffff, 0, 2, "old");
    a.pushChunk(1, 0, 2, "x");
    EXPECT_TRUE(a.pushChunk(1, 1, 2, "y").has_value());
    EXPECT_EQ(a.pendingFrames(), 0u);  // 0xffffffff comes before 1
}
