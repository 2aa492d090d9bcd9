// XTEST injection on the Xvfb display: the pointer lands on the computed pixel, buttons, wheel
// and keys reach a focused test window, and keysyms missing from the keymap still arrive.
#include <gtest/gtest.h>

#include <memory>

#include "platform/input_injector.h"
#include "services/input_service.h"
#include "x11_support.h"

// X headers last: their macros (None, Bool, Status) clash with gtest's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace velkor {
namespace {

using namespace std::chrono_literals;
using testing::waitUntil;

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

class X11InputTest : public ::testing::Test {
protected:
    void SetUp() override {
        VELKOR_REQUIRE_DISPLAY();
        d.reset(XOpenDisplay(nullptr));
        ASSERT_TRUE(d) << "cannot open DISPLAY";
        root = DefaultRootWindow(d.get());
        screen = {0, 0, DisplayWidth(d.get(), 0), DisplayHeight(d.get(), 0)};
        injector = openInputInjector({});
        ASSERT_TRUE(injector->available());
        svc = std::make_unique<InputService>(injector, [this] { return screen; }, nullptr);
    }
    void TearDown() override {
        svc.reset();
        injector.reset();
        if (win) XDestroyWindow(d.get(), win);
    }

    std::pair<int, int> pointer() {
        Window r, c;
        int rx = -1, ry = -1, wx, wy;
        unsigned m;
        XQueryPointer(d.get(), root, &r, &c, &rx, &ry, &wx, &wy, &m);
        return {rx, ry};
    }

    // A focused window at (100,100) 400x300 that reports keys and buttons.
    void openWindow() {
        win = XCreateSimpleWindow(d.get(), root, 100, 100, 400, 300, 0, 0, 0xffffff);
        XSetWindowAttributes a;
        a.override_redirect = True;
        XChangeWindowAttributes(d.get(), win, CWOverrideRedirect, &a);
        XSelectInput(d.get(), win, KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                                      StructureNotifyMask | FocusChangeMask);
        XMapRaised(d.get(), win);
        XEvent e;
        ASSERT_TRUE(next(MapNotify, e));
        XSetInputFocus(d.get(), win, RevertToParent, CurrentTime);
        // Like any toolkit, load the keymap before the first key arrives: Xlib subscribes to
        // keymap changes only then, and a client that has not would miss our spare bindings.
        XKeyEvent warm{};
        warm.display = d.get();
        warm.keycode = XKeysymToKeycode(d.get(), XK_a);
        XLookupKeysym(&warm, 0);
        XSync(d.get(), False);
    }

    // Next event of `type` (keymap changes are applied on the way), within a bounded time.
    bool next(int type, XEvent& out, std::chrono::milliseconds timeout = 10s) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            while (XPending(d.get())) {
                XNextEvent(d.get(), &out);
                if (out.type == MappingNotify) XRefreshKeyboardMapping(&out.xmapping);
                if (out.type == type) return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // Sends a key down and up and answers the keysym the window saw (no modifiers applied).
    unsigned long pressAndLookUp(int vk, unsigned* state = nullptr) {
        svc->handleInputJSON(R"({"t":"key_down","vk":)" + std::to_string(vk) + "}");
        svc->handleInputJSON(R"({"t":"key_up","vk":)" + std::to_string(vk) + "}");
        XEvent e;
        if (!next(KeyPress, e)) return 0;
        if (state) *state = e.xkey.state;
        unsigned long sym = XLookupKeysym(&e.xkey, 0);
        XEvent up;
        EXPECT_TRUE(next(KeyRelease, up));
        return sym;
    }

    std::unique_ptr<Display, DisplayCloser> d;
    Window root = 0, win = 0;
    displayBounds screen;
    std::shared_ptr<InputInjector> injector;
    std::unique_ptr<InputService> svc;
};

TEST_F(X11InputTest, MovesLandOnTheComputedPixel) {
    struct Case {
        displayBounds bounds;
        int x, y, w, h;
        int wantX, wantY;
    } cases[] = {
        {{}, 640, 360, 1280, 720, 960, 540},      // zero bounds: the whole screen, round(0.5 * 1919)
        {{}, 1280, 720, 1280, 720, 1919, 1079},   // x = w: last column
        {{}, 0, 0, 1280, 720, 0, 0},
        {{100, 50, 800, 600}, 1, 1, 2, 2, 500, 350},  // 100 + round(0.5 * 799)
        {{1000, 0, 920, 1080}, 1, 3, 3, 4, 1306, 809},  // 1000 + round(919/3), round(3/4 * 1079)
    };
    for (const auto& c : cases) {
        svc->handleInputJSON(R"({"t":"mouse_move","x":)" + std::to_string(c.x) + R"(,"y":)" + std::to_string(c.y) +
                                 R"(,"w":)" + std::to_string(c.w) + R"(,"h":)" + std::to_string(c.h) + "}",
                             c.bounds);
        std::pair<int, int> want{c.wantX, c.wantY};
        EXPECT_TRUE(waitUntil([&] { return pointer() == want; }, 10s))
            << "wanted " << c.wantX << "," << c.wantY << " got " << pointer().first << "," << pointer().second;
    }
}

TEST_F(X11InputTest, ButtonsAndWheelReachTheWindow) {
    openWindow();
    svc->handleInputJSON(R"({"t":"mouse_move","x":200,"y":150,"w":400,"h":300})", {100, 100, 400, 300});
    struct Case {
        std::string msg;
        int type;
        unsigned button;
    } cases[] = {
        {R"({"t":"mouse_down","btn":0})", ButtonPress, 1},  {R"({"t":"mouse_up","btn":0})", ButtonRelease, 1},
        {R"({"t":"mouse_down","btn":1})", ButtonPress, 2},  {R"({"t":"mouse_up","btn":1})", ButtonRelease, 2},
        {R"({"t":"mouse_down","btn":2})", ButtonPress, 3},  {R"({"t":"mouse_up","btn":2})", ButtonRelease, 3},
        {R"({"t":"mouse_wheel","dy":120})", ButtonPress, 4}, {R"({"t":"mouse_wheel","dy":-120})", ButtonPress, 5},
    };
    for (const auto& c : cases) {
        svc->handleInputJSON(c.msg);
        XEvent e;
        ASSERT_TRUE(next(c.type, e)) << c.msg;
        EXPECT_EQ(e.xbutton.button, c.button) << c.msg;
        EXPECT_EQ(e.xbutton.x_root, 300) << c.msg;  // 100 + round(0.5 * 399)
        EXPECT_EQ(e.xbutton.y_root, 250) << c.msg;  // 100 + round(0.5 * 299)
    }
}

TEST_F(X11InputTest, KeysReachTheFocusedWindow) {
    openWindow();
    struct Case {
        int vk;
        unsigned long sym;
    } cases[] = {
        {0x41, XK_a}, {0x5A, XK_z}, {0x31, XK_1}, {0x0D, XK_Return}, {0x25, XK_Left}, {0x74, XK_F5},
        {0xBA, XK_semicolon}, {0xDE, XK_apostrophe}, {0x6A, XK_KP_Multiply}, {0x1B, XK_Escape},
        {0x141 /* only the low 8 bits count */, XK_a},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pressAndLookUp(c.vk), c.sym) << std::hex << c.vk;
    }

    // Shift travels as its own key: Shift + A gives a capital letter.
    svc->handleInputJSON(R"({"t":"key_down","vk":16})");
    XEvent shift;
    ASSERT_TRUE(next(KeyPress, shift));
    unsigned state = 0;
    EXPECT_EQ(pressAndLookUp(0x41, &state), XK_a);
    EXPECT_TRUE(state & ShiftMask);
    svc->handleInputJSON(R"({"t":"key_up","vk":16})");
    ASSERT_TRUE(next(KeyRelease, shift));
}

TEST_F(X11InputTest, KeysymsMissingFromTheKeymapGetASpareKeycode) {
    openWindow();
    ASSERT_EQ(XKeysymToKeycode(d.get(), XK_F13), 0) << "the test keymap already has F13";
    EXPECT_EQ(pressAndLookUp(0x7C), XK_F13);   // VK_F13
    EXPECT_EQ(pressAndLookUp(0x87), XK_F24);   // VK_F24
    EXPECT_EQ(pressAndLookUp(0x7C), XK_F13);   // reused binding
    EXPECT_EQ(pressAndLookUp(0x41), XK_a);     // ordinary keys unaffected

    // Dropping the injector gives the spare keycodes back.
    svc.reset();
    injector.reset();
    XEvent e;
    for (int i = 0; i < 50 && XKeysymToKeycode(d.get(), XK_F13) != 0; ++i) next(MappingNotify, e, 200ms);
    EXPECT_EQ(XKeysymToKeycode(d.get(), XK_F13), 0);
}

TEST(X11InputViewOnly, NoDisplayMeansViewOnlyAndOneLogLine) {
    std::vector<std::string> lines;
    LogSink log = [&](std::string_view l) { lines.emplace_back(l); };
    auto a = openInputInjector(log, ":987");
    auto b = openInputInjector(log, ":987");
    EXPECT_FALSE(a->available());
    EXPECT_FALSE(b->available());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "input: cannot open the X display, input disabled (view-only)");
    InputService svc(a, nullptr, nullptr);
    svc.handleInputJSON(R"({"t":"mouse_move","x":1,"y":1,"w":2,"h":2})");  // no crash
}

TEST(X11InputViewOnly, ServerWithoutXtest) {
    testing::PrivateXvfb server({"-extension", "XTEST"});
    ASSERT_FALSE(server.name().empty()) << "could not start Xvfb";
    std::vector<std::string> lines;
    auto inj = openInputInjector([&](std::string_view l) { lines.emplace_back(l); }, server.name());
    EXPECT_FALSE(inj->available());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "input: the X server has no XTEST extension, input disabled (view-only)");
    InputService svc(inj, nullptr, nullptr);
    svc.handleInputJSON(R"({"t":"key_down","vk":65})");
}

TEST(X11InputServerLoss, InjectionAfterTheServerEndedIsIgnored) {
    auto server = std::make_unique<testing::PrivateXvfb>(std::vector<std::string>{});
    ASSERT_FALSE(server->name().empty()) << "could not start Xvfb";
    auto inj = openInputInjector({}, server->name());
    ASSERT_TRUE(inj->available());
    InputService svc(inj, [] { return displayBounds{0, 0, 640, 480}; }, nullptr);
    svc.handleInputJSON(R"({"t":"mouse_move","x":1,"y":1,"w":2,"h":2})");
    server.reset();
    for (int i = 0; i < 20; ++i) {
        svc.handleInputJSON(R"({"t":"key_down","vk":124})");  // F13: would need a spare keycode
        svc.handleInputJSON(R"({"t":"mouse_move","x":1,"y":1,"w":2,"h":2})");
    }
    inj.reset();  // closing on a dead connection does not end the process either
}

}  // namespace
}  // namespace velkor
