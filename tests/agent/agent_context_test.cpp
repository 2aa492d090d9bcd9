// Agent contexts with the production services: two sessions at once, each on a context of its
// own X display, move only their own display's pointer, each to its own display's pixels.
#include <gtest/gtest.h>

#include <cmath>

#include "agent/agent_context.h"
#include "platform/linux/x11/x11_handles.h"
#include "../services/x11_support.h"
#include "session_run.h"

using namespace velkor;
using namespace velkor::testing;

namespace {

std::pair<int, int> pointerOf(Display* d) {
    Window root, child;
    int rx = -1, ry = -1, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
}

// The session's display list, JPEG shots, input and clipboard come from `context`; the rest
// stays fake.
void useContext(SessionRun& run, const AgentContext& context) {
    run.tuneMedia = [real = context.sessionMedia()](SessionMedia& m) {
        m.listDisplays = real->listDisplays;
        m.captureJPEG = real->captureJPEG;
        m.handleInput = real->handleInput;
        m.startClipboardSync = real->startClipboardSync;
    };
}

// Where a move to (percentX %, percentY %) lands on a W x H display.
std::pair<int, int> pixelOf(int w, int h, int percentX, int percentY) {
    return {int(std::lround(percentX / 100.0 * (w - 1))), int(std::lround(percentY / 100.0 * (h - 1)))};
}

std::string moveTo(int percentX, int percentY) {
    return R"({"t":"mouse_move","x":)" + std::to_string(percentX) + R"(,"y":)" + std::to_string(percentY) +
           R"(,"w":100,"h":100})";
}

}  // namespace

TEST(AgentContext, TwoSessionsOnDifferentDisplaysMapPointerInputToTheirOwn) {
    VELKOR_REQUIRE_DISPLAY();
    PrivateXvfb other({});  // 640 x 480
    ASSERT_FALSE(other.name().empty()) << "second Xvfb did not start";
    auto here = x11::openDisplay(nullptr);
    auto there = x11::openDisplay(other.name().c_str());
    ASSERT_TRUE(here.ok() && there.ok());
    const int hereW = DisplayWidth(here->get(), 0), hereH = DisplayHeight(here->get(), 0);

    {
        AgentContext first(""), second(other.name());
        EXPECT_EQ(second.displayName(), other.name());
        SessionRun a("ctx-a"), b("ctx-b");
        useContext(a, first);
        useContext(b, second);
        a.broker->push("offer", offer());
        b.broker->push("offer", offer());
        a.start();
        b.start();
        ASSERT_TRUE(a.broker->waitFor([](auto& p) { return countIs(p, "displays", 1) && countIs(p, "sysinfo", 1); }));
        ASSERT_TRUE(b.broker->waitFor([](auto& p) { return countIs(p, "displays", 1) && countIs(p, "sysinfo", 1); }));
        // Each session lists its own display's monitors and sends a shot of it.
        EXPECT_EQ(b.broker->postedOf("displays")[0].payload["count"], 1);
        EXPECT_FALSE(a.broker->postedOf("sysinfo")[0].payload["shot"].get<std::string>().empty());
        EXPECT_FALSE(b.broker->postedOf("sysinfo")[0].payload["shot"].get<std::string>().empty());

        auto viewerA = a.openControl();
        auto viewerB = b.openControl();
        // Interleaved, so a shared injector or shared bounds would show.
        auto lands = [](Display* d, std::pair<int, int> want) {
            return waitUntil([&] { return pointerOf(d) == want; }, seconds(10));
        };
        ASSERT_TRUE(viewerA->sendText(moveTo(50, 50)).ok());
        ASSERT_TRUE(viewerB->sendText(moveTo(50, 50)).ok());
        EXPECT_TRUE(lands(there->get(), pixelOf(640, 480, 50, 50))) << pointerOf(there->get()).first;
        EXPECT_TRUE(lands(here->get(), pixelOf(hereW, hereH, 50, 50))) << pointerOf(here->get()).first;

        ASSERT_TRUE(viewerB->sendText(moveTo(75, 25)).ok());
        ASSERT_TRUE(viewerA->sendText(moveTo(10, 90)).ok());
        EXPECT_TRUE(lands(there->get(), pixelOf(640, 480, 75, 25))) << pointerOf(there->get()).first;
        EXPECT_TRUE(lands(here->get(), pixelOf(hereW, hereH, 10, 90))) << pointerOf(here->get()).first;

        EXPECT_TRUE(a.stop().ok());
        EXPECT_TRUE(b.stop().ok());
    }
    // The contexts closed their connections with them: the second server can go away now
    // without anything of ours still talking to it.
}

// The production comparison looks at the encoder's arguments: "smart" runs the "balance" preset,
// and an all-displays capture ignores the single display's rectangle.
TEST(AgentContext, SameVideoRunComparesTheEncoderArguments) {
    VELKOR_REQUIRE_DISPLAY();
    AgentContext context("");
    auto same = context.sessionMedia()->sameVideoRun;
    ASSERT_TRUE(same);
    const displayBounds left{0, 0, 1920, 1080}, right{1920, 0, 1280, 1024};
    struct Case { VideoRunRequest a, b; bool want; };
    const Case cases[] = {
        {{"smart", true, false, 0, left}, {"balance", true, false, 0, left}, true},
        {{"balance", true, false, 0, left}, {"economy", true, false, 0, left}, false},
        {{"quality", true, false, 0, left}, {"quality", false, false, 0, left}, false},
        {{"balance", true, false, 0, left}, {"balance", true, false, 1, right}, false},
        {{"balance", true, true, 0, left}, {"balance", true, true, 0, right}, true},
        {{"balance", true, true, 0, left}, {"balance", true, false, 0, left}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(same(c.a, c.b), c.want) << c.a.quality << " / " << c.b.quality;
}
