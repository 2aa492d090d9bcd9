// Decoding of input messages and the pure mapping rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "platform/linux/xinput/vk_keysym.h"
#include "services/input_cmd.h"
#include "services/input_mapping.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

namespace velkor {
namespace {

TEST(InputCmdDecode, ReadsEveryField) {
    auto c = decodeInputCmd(
        R"({"t":"mouse_move","x":10,"y":-20,"w":1280,"h":720,"btn":2,"dy":-120,"vk":432,)"
        R"("kind":"files","text":"t","files":["/a","/b"],"sid":"s1","src":"viewer_x"})");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->T, "mouse_move");
    EXPECT_EQ(c->X, 10);
    EXPECT_EQ(c->Y, -20);
    EXPECT_EQ(c->W, 1280);
    EXPECT_EQ(c->H, 720);
    EXPECT_EQ(c->Btn, 2);
    EXPECT_EQ(c->Dy, -120);
    EXPECT_EQ(c->VK, 432);
    EXPECT_EQ(c->Kind, "files");
    EXPECT_EQ(c->Text, "t");
    EXPECT_EQ(c->Files, (std::vector<std::string>{"/a", "/b"}));
}

TEST(InputCmdDecode, DropsWhatDoesNotDecode) {
    const char* bad[] = {
        "",
        "not json",
        "[1,2]",
        "\"mouse_move\"",
        R"({"t":5})",
        R"({"t":"mouse_move","x":1.5,"w":2,"h":2})",
        R"({"t":"mouse_move","x":"1","w":2,"h":2})",
        R"({"t":"key_down","vk":true})",
        R"({"t":"clip","files":"/a"})",
        R"({"t":"clip","files":[1]})",
        R"({"t":"mouse_move","x":99999999999999999999,"w":2,"h":2})",
        R"({"t":"key_down")",
    };
    for (const char* s : bad) EXPECT_FALSE(decodeInputCmd(s)) << s;
}

TEST(InputCmdDecode, NullAndMissingKeysAreZero) {
    auto c = decodeInputCmd(R"({"t":"mouse_down","btn":null,"extra":{"deep":[1]}})");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Btn, 0);
    EXPECT_TRUE(c->Files.empty());
    auto none = decodeInputCmd("{}");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->T, "");
}

TEST(InputMapping, RoundsHalvesAwayFromZero) {
    struct Case {
        double in, out;
    } cases[] = {{0.5, 1}, {1.5, 2}, {2.5, 3}, {-0.5, -1}, {-2.5, -3}, {0.49, 0}, {-0.49, 0}, {639.5, 640}};
    for (auto c : cases) EXPECT_EQ(roundHalfAwayFromZero(c.in), c.out) << c.in;
}

TEST(InputMapping, MapsPictureOntoBounds) {
    struct Case {
        int64_t x, y, w, h;
        displayBounds b;
        int tx, ty;
    } cases[] = {
        {640, 0, 1280, 720, {1920, 0, 1280, 1024}, 2560, 0},   // 1920 + round(0.5 * 1279)
        {1280, 720, 1280, 720, {1920, 0, 1280, 1024}, 3199, 1023},  // x = w: last column
        {0, 0, 100, 100, {-1280, -200, 1280, 1024}, -1280, -200},
        {1, 1, 3, 3, {0, 0, 1920, 1080}, 640, 360},           // 1/3 * 1919 = 639.67
        {-10, 2000, 100, 100, {0, 0, 101, 101}, -10, 2000},   // outside the picture: not clamped
        {1, 1, 2, 2, {0, 0, 4, 4}, 2, 2},                     // 0.5 * 3 = 1.5 -> 2
    };
    for (const auto& c : cases) {
        auto p = mapMousePosition(c.x, c.y, c.w, c.h, c.b);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->first, c.tx) << c.x << "/" << c.w;
        EXPECT_EQ(p->second, c.ty) << c.y << "/" << c.h;
    }
}

TEST(InputMapping, IgnoresEmptyPicturesAndKeepsHugeValuesInRange) {
    displayBounds b{0, 0, 1920, 1080};
    EXPECT_FALSE(mapMousePosition(1, 1, 0, 10, b));
    EXPECT_FALSE(mapMousePosition(1, 1, 10, 0, b));
    EXPECT_FALSE(mapMousePosition(1, 1, -5, 10, b));
    auto p = mapMousePosition(INT64_MAX, INT64_MIN, 1, 1, b);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->first, std::numeric_limits<int>::max());
    EXPECT_EQ(p->second, std::numeric_limits<int>::min());
}

TEST(InputMapping, ZeroInputBoundsFallBackToVirtualScreen) {
    displayBounds vs{0, 0, 3840, 1080};
    EXPECT_EQ(effectiveInputBounds({}, vs), vs);
    EXPECT_EQ(effectiveInputBounds({5, 5, 0, 100}, vs), vs);
    displayBounds in{1920, 0, 1920, 1080};
    EXPECT_EQ(effectiveInputBounds(in, vs), in);
}

TEST(InputMapping, BrowserButtons) {
    EXPECT_EQ(browserButton(0), MouseButton::Left);
    EXPECT_EQ(browserButton(1), MouseButton::Middle);
    EXPECT_EQ(browserButton(2), MouseButton::Right);
    for (int64_t b : {-1, 3, 4, 256}) EXPECT_FALSE(browserButton(b)) << b;
}

TEST(InputMapping, WheelNotches) {
    WheelAccumulator w;
    EXPECT_EQ(w.add(120), 1);
    EXPECT_EQ(w.add(-120), -1);
    EXPECT_EQ(w.add(360), 3);
    EXPECT_EQ(w.add(60), 0);  // half a notch waits
    EXPECT_EQ(w.add(60), 1);
    EXPECT_EQ(w.add(-60), 0);
    EXPECT_EQ(w.add(60), 0);  // back to nothing pending
    EXPECT_EQ(w.add(120), 1);
    WheelAccumulator big;
    EXPECT_EQ(big.add(INT32_MAX), WheelAccumulator::kMaxNotches);
    EXPECT_EQ(big.add(INT32_MIN), -WheelAccumulator::kMaxNotches);
}

TEST(InputMapping, LowBits32) {
    EXPECT_EQ(lowBits32(120), 120);
    EXPECT_EQ(lowBits32(-120), -120);
    EXPECT_EQ(lowBits32(0x100000078LL), 120);
    EXPECT_EQ(lowBits32(0xFFFFFFFFLL), -1);
}

TEST(VkKeysym, Table) {
    struct Case {
        uint8_t vk;
        unsigned long sym;
    } cases[] = {
        {0x41, XK_a},          {0x5A, XK_z},           {0x30, XK_0},          {0x39, XK_9},
        {0x0D, XK_Return},     {0x08, XK_BackSpace},   {0x09, XK_Tab},        {0x1B, XK_Escape},
        {0x20, XK_space},      {0x25, XK_Left},        {0x28, XK_Down},       {0x2E, XK_Delete},
        {0x70, XK_F1},         {0x74, XK_F5},          {0x87, XK_F24},        {0x60, XK_KP_0},
        {0x69, XK_KP_9},       {0x6A, XK_KP_Multiply}, {0x6F, XK_KP_Divide},  {0x10, XK_Shift_L},
        {0x11, XK_Control_L},  {0x12, XK_Alt_L},       {0xA1, XK_Shift_R},    {0xA3, XK_Control_R},
        {0xA5, XK_Alt_R},      {0x5B, XK_Super_L},     {0x5C, XK_Super_R},    {0x5D, XK_Menu},
        {0xBA, XK_semicolon},  {0xBB, XK_equal},       {0xBC, XK_comma},      {0xBD, XK_minus},
        {0xBE, XK_period},     {0xBF, XK_slash},       {0xC0, XK_grave},      {0xDB, XK_bracketleft},
        {0xDC, XK_backslash},  {0xDD, XK_bracketright}, {0xDE, XK_apostrophe}, {0x14, XK_Caps_Lock},
        {0x90, XK_Num_Lock},   {0x2C, XK_Print},       {0xAD, XF86XK_AudioMute}, {0x00, 0},
        {0xFF, 0},             {0x07, 0},
    };
    for (auto c : cases) EXPECT_EQ(x11::vkToKeysym(c.vk), c.sym) << std::hex << int(c.vk);
}

}  // namespace
}  // namespace velkor
