/*
 * Checks three steps that turn a BGRX screen picture into JPEG: scaledSize's width cap,
 * scaleBilinearBGRX's averaging, and jpegEncoder's encoding with its quality rule. Every encoded
 * result is decoded with turbojpeg, and the decode wrapper requires 4:2:0 chroma subsampling.
 */
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>

#include "jpeg_decode.h"
#include "media/image_scale.h"
#include "media/jpeg_encoder.h"

using namespace velkor;
using namespace velkor::media;

namespace {

using decoded = velkor::media::testing::decodedJpeg;

decoded decode(const std::string& jpeg) {
    decoded d = velkor::media::testing::decodeJpeg(jpeg);
    EXPECT_EQ(d.subsampling, TJSAMP_420);
    return d;
}

// A BGRX picture: left half (b, g, r) = (0, 0, 255) red, right half blue.
std::vector<uint8_t> halves(int w, int h) {
    // Four bytes per pixel with a stride of w * 4; the fourth byte is left at 0.
    std::vector<uint8_t> p(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* q = p.data() + (size_t(y) * size_t(w) + size_t(x)) * 4;
            bool left = x < w / 2;
            q[0] = left ? 0 : 255;
            q[1] = 0;
            q[2] = left ? 255 : 0;
            q[3] = 0;
        }
    return p;
}

bool near(std::array<int, 3> got, std::array<int, 3> want, int tol) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(got[size_t(i)] - want[size_t(i)]) > tol) return false;
    return true;
}

}  // namespace

TEST(JpegScale, ScaledSizeRule) {
    struct tc {
        int w, h, maxW, wantW, wantH;
    };
    // A cap of 0, a negative cap, or one at or above the width keeps the size. Otherwise the
    // height follows the width and is truncated: 1000x333 capped at 500 gives 166.5, so 166.
    const tc cases[] = {{1920, 1080, 960, 960, 540}, {1920, 1080, 0, 1920, 1080}, {1920, 1080, 1920, 1920, 1080},
                        {1920, 1080, 4000, 1920, 1080}, {1000, 333, 500, 500, 166}, {1280, 1024, 800, 800, 640},
                        {3000, 1, 100, 100, 1}, {1920, 1080, -5, 1920, 1080}};
    for (const auto& c : cases)
        EXPECT_EQ(scaledSize(c.w, c.h, c.maxW), std::make_pair(c.wantW, c.wantH)) << c.w << "x" << c.h << " " << c.maxW;
}

TEST(JpegScale, BilinearKeepsColoursAndAverages) {
    // Halving: each output pixel is the average of a 2x2 block.
    std::vector<uint8_t> src(4 * 2 * 4);
    const uint8_t vals[8] = {0, 100, 200, 40, 20, 120, 220, 60};
    // A 4x2 grey source: row 0 holds 0, 100, 200, 40 and row 1 holds 20, 120, 220, 60, with B = G
    // = R.
    for (int i = 0; i < 8; ++i) src[size_t(i) * 4] = src[size_t(i) * 4 + 1] = src[size_t(i) * 4 + 2] = vals[i];
    std::vector<uint8_t> dst(2 * 1 * 4);
    scaleBilinearBGRX({src.data(), 4, 2, 16}, dst.data(), 2, 1);
    EXPECT_NEAR(dst[0], (0 + 100 + 20 + 120) / 4, 1);
    EXPECT_NEAR(dst[4], (200 + 40 + 220 + 60) / 4, 1);
    // The output's fourth byte is 255 even though the source's is 0.
    EXPECT_EQ(dst[3], 255);

    // Flat areas keep their colour; edges stay in place; a one-pixel-high source works.
    auto p = halves(640, 360);
    std::vector<uint8_t> out(320 * 180 * 4);
    scaleBilinearBGRX({p.data(), 640, 360, 640 * 4}, out.data(), 320, 180);
    EXPECT_EQ(out[(90 * 320 + 10) * 4 + 2], 255);
    EXPECT_EQ(out[(90 * 320 + 310) * 4 + 0], 255);
    EXPECT_EQ(out[(90 * 320 + 310) * 4 + 2], 0);
    std::vector<uint8_t> line(7 * 4);
    // A one-row source scaled to 7 pixels wide keeps the red of its left half at the first pixel.
    scaleBilinearBGRX({p.data(), 640, 1, 640 * 4}, line.data(), 7, 1);
    EXPECT_EQ(line[2], 255);
}

TEST(JpegEncoder, BaselineHalvesDecodeAndQualityRule) {
    auto enc = jpegEncoder::create();
    ASSERT_TRUE(enc.ok());
    auto p = halves(320, 240);
    auto q55 = enc->encodeBGRX(p.data(), 320, 240, 320 * 4, 55);
    ASSERT_TRUE(q55.ok()) << q55.error().text();
    auto d = decode(*q55);
    EXPECT_EQ(d.width, 320);
    EXPECT_EQ(d.height, 240);
    EXPECT_TRUE(near(d.at(40, 120), {255, 0, 0}, 12));
    EXPECT_TRUE(near(d.at(280, 120), {0, 0, 255}, 12));
    // Out-of-range qualities mean 60.
    auto q60 = enc->encodeBGRX(p.data(), 320, 240, 320 * 4, 60);
    // Qualities of 0, -3 and 101 all give bytes identical to quality 60. Quality 55 differs, which
    // shows the quality value really reaches the encoder.
    for (int q : {0, -3, 101}) EXPECT_EQ(*enc->encodeBGRX(p.data(), 320, 240, 320 * 4, q), *q60) << q;
    EXPECT_NE(*q55, *q60);
    // A width of zero is an error, not an empty image.
    EXPECT_FALSE(enc->encodeBGRX(p.data(), 0, 240, 0, 60).ok());
}
