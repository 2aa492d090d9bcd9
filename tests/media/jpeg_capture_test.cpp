// JPEG pictures of the test environment's X server: known pictures come back with the right
// size and colours.
#include <gtest/gtest.h>
// After gtest: X headers define macros (None, Bool) that clash with it.
#include "x_test_window.h"
#include <turbojpeg.h>

#include <cstdlib>

#include "jpeg_decode.h"
#include "media/jpeg_capture.h"
#include "platform/linux/x11/x11_handles.h"

using namespace velkor;
using namespace velkor::media;
using velkor::media::testing::colourWindow;

namespace {

using decoded = velkor::media::testing::decodedJpeg;

decoded decode(const std::string& jpeg) { return velkor::media::testing::decodeJpeg(jpeg); }

::testing::AssertionResult colourNear(std::array<int, 3> got, unsigned long want, int tol = 16) {
    std::array<int, 3> w{int(want >> 16 & 0xff), int(want >> 8 & 0xff), int(want & 0xff)};
    for (int i = 0; i < 3; ++i)
        if (std::abs(got[size_t(i)] - w[size_t(i)]) > tol)
            return ::testing::AssertionFailure() << "got " << got[0] << "," << got[1] << "," << got[2] << " want "
                                                 << w[0] << "," << w[1] << "," << w[2];
    return ::testing::AssertionSuccess();
}

class JpegCapture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/with-test-env)";
        auto d = x11::openDisplay();
        ASSERT_TRUE(d.ok()) << d.error().text();
        d_ = std::move(*d);
    }
    Result<jpegPicture> captureJPEG(int minX, int minY, int maxX, int maxY, int maxWidth, int quality) {
        return source_.capture(minX, minY, maxX, maxY, maxWidth, quality);
    }
    x11::displayPtr d_;
    JpegCaptureSource source_{"", openDisplayGeometry()};
};

constexpr unsigned long kRed = 0xff0000, kGreen = 0x00ff00, kBlue = 0x0000ff, kWhite = 0xffffff;

}  // namespace

TEST_F(JpegCapture, KnownPictureSizeAndColours) {
    // 400 x 300 at (100, 100): four quadrants.
    colourWindow w(d_.get(), 100, 100, 400, 300,
                   {{0, 0, 200, 150, kRed}, {200, 0, 200, 150, kGreen}, {0, 150, 200, 150, kBlue},
                    {200, 150, 200, 150, kWhite}});
    struct tc {
        int maxW, wantW, wantH;
    };
    for (const auto& c : {tc{0, 400, 300}, tc{400, 400, 300}, tc{200, 200, 150}}) {
        auto pic = captureJPEG(100, 100, 500, 400, c.maxW, 90);
        ASSERT_TRUE(pic.ok()) << pic.error().text();
        EXPECT_EQ(pic->width, c.wantW);
        EXPECT_EQ(pic->height, c.wantH);
        auto d = decode(pic->bytes);
        ASSERT_EQ(d.width, c.wantW);
        ASSERT_EQ(d.height, c.wantH);
        const int qx = c.wantW / 4, qy = c.wantH / 4;
        EXPECT_TRUE(colourNear(d.at(qx, qy), kRed)) << c.maxW;
        EXPECT_TRUE(colourNear(d.at(3 * qx, qy), kGreen)) << c.maxW;
        EXPECT_TRUE(colourNear(d.at(qx, 3 * qy), kBlue)) << c.maxW;
        EXPECT_TRUE(colourNear(d.at(3 * qx, 3 * qy), kWhite)) << c.maxW;
    }
}

TEST_F(JpegCapture, FullScreenScaledAndEmptyRectangle) {
    auto half = captureJPEG(0, 0, 1920, 1080, 960, 55);
    ASSERT_TRUE(half.ok()) << half.error().text();
    EXPECT_EQ(half->width, 960);
    EXPECT_EQ(half->height, 540);
    // No area: the first display (the whole 1920 x 1080 screen here).
    auto first = captureJPEG(5, 5, 5, 900, 0, 50);
    ASSERT_TRUE(first.ok()) << first.error().text();
    EXPECT_EQ(first->width, 1920);
    EXPECT_EQ(first->height, 1080);
    auto d = decode(first->bytes);
    EXPECT_EQ(d.width, 1920);
}

TEST_F(JpegCapture, PartlyOutsideIsBlackThereAndOutsideIsAnError) {
    colourWindow w(d_.get(), 1820, 980, 100, 100, {{0, 0, 100, 100, kGreen}});
    auto pic = captureJPEG(1820, 980, 2020, 1180, 0, 90);  // 100 x 100 visible of 200 x 200
    ASSERT_TRUE(pic.ok()) << pic.error().text();
    ASSERT_EQ(pic->width, 200);
    auto d = decode(pic->bytes);
    EXPECT_TRUE(colourNear(d.at(50, 50), kGreen));
    EXPECT_TRUE(colourNear(d.at(150, 150), 0x000000));
    auto outside = captureJPEG(3000, 0, 3100, 100, 0, 90);
    ASSERT_FALSE(outside.ok());
    EXPECT_NE(outside.error().text().find("outside the screen"), std::string::npos);
    // The shared capturer recovers after a failure.
    EXPECT_TRUE(captureJPEG(0, 0, 64, 64, 0, 90).ok());
}
