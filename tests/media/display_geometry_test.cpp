// Display geometry: the fallback rules, the test environment's single screen, and two
// monitors made with xrandr --setmonitor on a private wide Xvfb.
#include <gtest/gtest.h>
// After gtest: X headers define macros (None, Bool) that clash with it.
#include "x_test_window.h"

#include <algorithm>
#include <cstdlib>

#include "core/process.h"
#include "platform/linux/x11/x11_geometry.h"
#include "platform/linux/x11/x11_handles.h"
#include "platform/linux/x11/xshm_capturer.h"
#include "platform/screen.h"

using namespace velkor;
using namespace std::chrono_literals;

TEST(DisplayRules, Fallbacks) {
    // Each zero or negative side falls back on its own: a height of -1 becomes 1080 while the
    // width 1280 stays.
    EXPECT_EQ(screenSizeOrDefault(0, 0), (screenDimensions{1920, 1080}));
    EXPECT_EQ(screenSizeOrDefault(1280, -1), (screenDimensions{1280, 1080}));
    EXPECT_EQ(screenSizeOrDefault(2560, 1440), (screenDimensions{2560, 1440}));
    // A virtual rectangle with a negative origin is kept as given. One with a zero side, or an
    // empty one, is replaced by the origin and the screen size passed in.
    EXPECT_EQ(virtualBoundsOrDefault({-1280, 0, 3200, 1080}, {1920, 1080}), (displayBounds{-1280, 0, 3200, 1080}));
    EXPECT_EQ(virtualBoundsOrDefault({0, 0, 3200, 0}, {1920, 1080}), (displayBounds{0, 0, 1920, 1080}));
    EXPECT_EQ(virtualBoundsOrDefault({}, {1366, 768}), (displayBounds{0, 0, 1366, 768}));
}

TEST(DisplayGeometry, TestEnvironmentScreen) {
    // Skips rather than fails when no X server is reachable through DISPLAY.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/with-test-env)";
    auto geometry = openDisplayGeometry();
    auto list = geometry->displays();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0], (displayBounds{0, 0, 1920, 1080}));
    EXPECT_EQ(geometry->virtualBounds(), (displayBounds{0, 0, 1920, 1080}));
    // The union of all monitor rectangles must equal the virtual rectangle.
    EXPECT_EQ(unionDisplayBounds(list), geometry->virtualBounds());
    EXPECT_EQ(geometry->primarySize(), (screenDimensions{1920, 1080}));
}

TEST(DisplayGeometry, TwoMonitorsOnAWideScreen) {
    velkor::media::testing::privateXvfb xvfb;
    // The single 3840x1080 screen is split below into two monitors 1920 pixels wide, at x 0 and at
    // x 1920.
    ASSERT_TRUE(xvfb.start("3840x1080")) << "Xvfb did not start";
    // Runs xrandr against the private server with a 30 second limit. Returns true only when it
    // could be run and exited successfully.
    auto xrandr = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"xrandr", "-display", xvfb.name()});
        auto r = runAndCapture(args, 30s);
        return r.ok() && r->status.success();
    };
    ASSERT_TRUE(xrandr({"--setmonitor", "LEFT", "1920/508x1080/286+0+0", "screen"}));
    ASSERT_TRUE(xrandr({"--setmonitor", "RIGHT", "1920/508x1080/286+1920+0", "none"}));

    auto d = x11::openDisplay(xvfb.name().c_str());
    ASSERT_TRUE(d.ok()) << d.error().text();
    auto list = x11::monitorsOf(d->get());
    // Sorting by X keeps the comparison independent of the order in which the server reports
    // monitors, and makes list[1] the right monitor.
    std::sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.X < b.X; });
    EXPECT_EQ(list, (std::vector<displayBounds>{{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}));
    EXPECT_EQ(x11::rootBoundsOf(d->get()), (displayBounds{0, 0, 3840, 1080}));
    EXPECT_EQ(unionDisplayBounds(list), x11::rootBoundsOf(d->get()));
    EXPECT_EQ(x11::primarySizeOf(d->get()), (screenDimensions{1920, 1080}));
    // A geometry opened on this display by name, not on $DISPLAY.
    auto geometry = openDisplayGeometry(xvfb.name());
    auto named = geometry->displays();
    std::sort(named.begin(), named.end(), [](auto& a, auto& b) { return a.X < b.X; });
    EXPECT_EQ(named, list);
    EXPECT_EQ(geometry->virtualBounds(), (displayBounds{0, 0, 3840, 1080}));

    // The right monitor's rectangle captures the right half of the screen.
    velkor::media::testing::colourWindow w(d->get(), 1920, 0, 1920, 1080, {{0, 0, 1920, 1080, 0x3366cc}});
    auto cap = x11::xshmCapturer::open(xvfb.name().c_str());
    ASSERT_TRUE(cap.ok()) << cap.error().text();
    EXPECT_TRUE((*cap)->usesSharedMemory());
    auto img = (*cap)->capture(list[1]);
    ASSERT_TRUE(img.ok()) << img.error().text();
    EXPECT_EQ(img->width, 1920);
    // Row 500, column 700, at 4 bytes a pixel. The colour 0x3366cc is expected in memory as blue,
    // green, red.
    const uint8_t* px = img->data + 500 * img->stride + 700 * 4;
    EXPECT_EQ(px[0], 0xcc);
    EXPECT_EQ(px[1], 0x66);
    EXPECT_EQ(px[2], 0x33);

    // Put the server back as it was.
    EXPECT_TRUE(xrandr({"--delmonitor", "LEFT"}));
    EXPECT_TRUE(xrandr({"--delmonitor", "RIGHT"}));
    auto after = x11::monitorsOf(d->get());
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0], (displayBounds{0, 0, 3840, 1080}));
}
