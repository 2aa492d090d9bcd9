// The capture on change against the test environment's X server: drawing inside the watched
// rectangle is reported where it happened and grabbed with its pixels; drawing outside it is
// not reported; a private Xvfb that goes away fails the wait instead of hanging.
#include <gtest/gtest.h>
// After gtest: X headers define macros (None, Bool) that clash with it.
#include "x_test_window.h"

#include <cstdlib>
#include <optional>

#include "platform/linux/x11/x11_handles.h"
#include "platform/screen.h"

using namespace velkor;
using velkor::media::testing::colourWindow;
using velkor::media::testing::privateXvfb;
using namespace std::chrono_literals;

namespace {

// B, G, R of the pixel at (x, y) of a grabbed picture.
std::array<int, 3> bgrAt(const bgrxView& v, int x, int y) {
    const uint8_t* p = v.data + size_t(y) * v.stride + size_t(x) * 4;
    return {p[0], p[1], p[2]};
}

// Grabs until no change is left, so that what follows starts from a quiet screen.
void settle(ScreenChangeCapture& c) {
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(c.grab().ok());
        auto changed = c.waitForChange(300ms);
        ASSERT_TRUE(changed.ok()) << changed.error().text();
        if (!*changed) return;
    }
    FAIL() << "the screen never stopped changing";
}

bool covers(const std::vector<displayBounds>& parts, const displayBounds& r) {
    const displayBounds u = unionDisplayBounds(parts);
    return u.X <= r.X && u.Y <= r.Y && u.X + u.Width >= r.X + r.Width && u.Y + u.Height >= r.Y + r.Height;
}

}  // namespace

TEST(ScreenChangeCapture, ADrawnRectangleIsReportedAndGrabbed) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/with-test-env)";
    auto d = x11::openDisplay();
    ASSERT_TRUE(d.ok()) << d.error().text();
    colourWindow background(d->get(), 100, 100, 400, 300, {{0, 0, 400, 300, 0x0000ff}});
    auto opened = openScreenChangeCapture("", {100, 100, 400, 300});
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    ScreenChangeCapture& cap = **opened;
    EXPECT_EQ(cap.rect(), (displayBounds{100, 100, 400, 300}));
    settle(cap);

    {
        // Inside: a red tile over the blue.
        colourWindow red(d->get(), 150, 160, 100, 80, {{0, 0, 100, 80, 0xff0000}});
        auto changed = cap.waitForChange(10s);
        ASSERT_TRUE(changed.ok()) << changed.error().text();
        ASSERT_TRUE(*changed);
        const auto parts = cap.pendingChanges();
        ASSERT_FALSE(parts.empty());
        EXPECT_TRUE(covers(parts, {150, 160, 100, 80}));
        for (const auto& r : parts) {  // clipped to the watched rectangle
            EXPECT_GE(r.X, 100);
            EXPECT_GE(r.Y, 100);
            EXPECT_LE(r.X + r.Width, 500);
            EXPECT_LE(r.Y + r.Height, 400);
        }
        auto pic = cap.grab();
        ASSERT_TRUE(pic.ok()) << pic.error().text();
        EXPECT_EQ(pic->width, 400);
        EXPECT_EQ(pic->height, 300);
        EXPECT_TRUE(cap.pendingChanges().empty());
        EXPECT_EQ(bgrAt(*pic, 60, 70), (std::array<int, 3>{0, 0, 255}));     // inside the red tile
        EXPECT_EQ(bgrAt(*pic, 149, 139), (std::array<int, 3>{0, 0, 255}));   // its last pixel
        EXPECT_EQ(bgrAt(*pic, 150, 140), (std::array<int, 3>{255, 0, 0}));   // blue beside it
        EXPECT_EQ(bgrAt(*pic, 0, 0), (std::array<int, 3>{255, 0, 0}));       // the watched corner
        settle(cap);
    }
    // Removing the tile changes the rectangle again.
    auto changed = cap.waitForChange(10s);
    ASSERT_TRUE(changed.ok());
    EXPECT_TRUE(*changed);
    settle(cap);

    // Outside the rectangle nothing is reported (the window's map and paint were done before
    // its constructor returned).
    colourWindow outside(d->get(), 700, 500, 100, 100, {{0, 0, 100, 100, 0x00ff00}});
    changed = cap.waitForChange(300ms);
    ASSERT_TRUE(changed.ok());
    EXPECT_FALSE(*changed) << "a change outside the watched rectangle was reported";
}

TEST(ScreenChangeCapture, WholeScreenAndRectangleErrors) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/with-test-env)";
    auto whole = openScreenChangeCapture("", {});
    ASSERT_TRUE(whole.ok()) << whole.error().text();
    EXPECT_EQ((*whole)->rect(), (displayBounds{0, 0, 1920, 1080}));

    auto outside = openScreenChangeCapture("", {5000, 0, 100, 100});
    ASSERT_FALSE(outside.ok());
    EXPECT_EQ(outside.error().text(), "capture on change: rectangle outside the screen");

    // Partly outside: the picture keeps the rectangle's size, black where there is no screen.
    auto edge = openScreenChangeCapture("", {1900, 1000, 40, 100});
    ASSERT_TRUE(edge.ok()) << edge.error().text();
    auto pic = (*edge)->grab();
    ASSERT_TRUE(pic.ok()) << pic.error().text();
    EXPECT_EQ(pic->width, 40);
    EXPECT_EQ(pic->height, 100);
    EXPECT_EQ(bgrAt(*pic, 39, 99), (std::array<int, 3>{0, 0, 0}));
}

TEST(ScreenChangeCapture, ALostServerFailsTheWait) {
    std::optional<privateXvfb> x(std::in_place);
    ASSERT_TRUE(x->start("640x480"));
    auto opened = openScreenChangeCapture(x->name(), {});
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    x.reset();  // stops the server
    Status failed;
    for (int i = 0; i < 50 && failed.ok(); ++i) {
        auto changed = (*opened)->waitForChange(100ms);
        if (!changed) failed = changed.error();
    }
    ASSERT_FALSE(failed.ok()) << "the wait never noticed the server was gone";
    EXPECT_EQ(failed.error().text(), "capture on change: X connection lost");
}
