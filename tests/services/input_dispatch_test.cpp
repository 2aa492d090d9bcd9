// handleInputJSON: which messages reach the injector, and how.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/display_bounds.h"
#include "services/input_service.h"

namespace velkor {
namespace {

class RecordingInjector : public InputInjector {
public:
    bool available() const override { return enabled; }
    void moveTo(int x, int y) override { calls.push_back("move " + std::to_string(x) + "," + std::to_string(y)); }
    void button(MouseButton b, bool down) override {
        const char* n = b == MouseButton::Left ? "left" : b == MouseButton::Middle ? "middle" : "right";
        calls.push_back(std::string(down ? "down " : "up ") + n);
    }
    void wheel(int notches) override { calls.push_back("wheel " + std::to_string(notches)); }
    void key(uint8_t vk, bool down) override {
        calls.push_back(std::string(down ? "key_down " : "key_up ") + std::to_string(vk));
    }
    bool enabled = true;
    std::vector<std::string> calls;
};

class InputDispatchTest : public ::testing::Test {
protected:
    std::vector<std::string> run(const std::vector<std::string>& msgs, const displayBounds& bounds = {}) {
        inj->calls.clear();
        for (const auto& m : msgs) svc.handleInputJSON(m, bounds);
        return inj->calls;
    }

    std::shared_ptr<RecordingInjector> inj = std::make_shared<RecordingInjector>();
    std::vector<inputCmd> clips;
    InputService svc{inj, [] { return displayBounds{0, 0, 3840, 1080}; },
                     [this](const inputCmd& c) { clips.push_back(c); }};
};

TEST_F(InputDispatchTest, Table) {
    struct Case {
        std::string msg;
        std::vector<std::string> want;
    } cases[] = {
        // No input bounds yet: the whole virtual desktop.
        {R"({"t":"mouse_move","x":640,"y":360,"w":1280,"h":720})", {"move 1920,540"}},
        {R"({"t":"mouse_move","x":1280,"y":720,"w":1280,"h":720})", {"move 3839,1079"}},
        {R"({"t":"mouse_move","x":5,"y":5,"w":0,"h":720})", {}},
        {R"({"t":"mouse_move","x":5,"y":5,"w":10,"h":-1})", {}},
        {R"({"t":"mouse_down","btn":0})", {"down left"}},
        {R"({"t":"mouse_up","btn":0})", {"up left"}},
        {R"({"t":"mouse_down","btn":1})", {"down middle"}},
        {R"({"t":"mouse_up","btn":2})", {"up right"}},
        {R"({"t":"mouse_down","btn":3})", {}},
        {R"({"t":"mouse_down"})", {"down left"}},  // a missing button is 0
        {R"({"t":"mouse_wheel","dy":120})", {"wheel 1"}},
        {R"({"t":"mouse_wheel","dy":-240})", {"wheel -2"}},
        {R"({"t":"mouse_wheel","dy":0})", {}},
        {R"({"t":"key_down","vk":65})", {"key_down 65"}},
        {R"({"t":"key_up","vk":65})", {"key_up 65"}},
        {R"({"t":"key_down","vk":432})", {"key_down 176"}},  // 0x1B0 -> 0xB0
        {R"({"t":"key_down","vk":-1})", {"key_down 255"}},
        {R"({"t":"Mouse_Move","x":1,"y":1,"w":2,"h":2})", {}},
        {R"({"t":"unknown"})", {}},
        {R"({"x":1})", {}},
        {"ping", {}},
        {"not json at all", {}},
        {R"({"t":"mouse_move","x":"1","y":1,"w":2,"h":2})", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(run({c.msg}), c.want) << c.msg;
    EXPECT_TRUE(clips.empty());
}

TEST_F(InputDispatchTest, MovesUseTheSessionsBounds) {
    const displayBounds second{1920, 0, 1280, 1024};
    EXPECT_EQ(run({R"({"t":"mouse_move","x":640,"y":0,"w":1280,"h":720})"}, second), std::vector<std::string>{"move 2560,0"});
    EXPECT_EQ(run({R"({"t":"mouse_move","x":0,"y":720,"w":1280,"h":720})"}, second), std::vector<std::string>{"move 1920,1023"});
    // Another session's bounds in between change nothing for the next move of this one.
    EXPECT_EQ(run({R"({"t":"mouse_move","x":0,"y":0,"w":1280,"h":720})"}, {0, 0, 1920, 1080}), std::vector<std::string>{"move 0,0"});
    EXPECT_EQ(run({R"({"t":"mouse_move","x":0,"y":0,"w":1280,"h":720})"}, second), std::vector<std::string>{"move 1920,0"});
}

TEST_F(InputDispatchTest, ClipMessagesGoToTheClipboard) {
    EXPECT_TRUE(run({R"({"t":"clip","sid":"s","src":"viewer_x","kind":"text","text":"hello"})"}).empty());
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0].Kind, "text");
    EXPECT_EQ(clips[0].Text, "hello");
}

TEST_F(InputDispatchTest, ViewOnlyInjectsNothing) {
    inj->enabled = false;
    EXPECT_TRUE(run({R"({"t":"mouse_move","x":1,"y":1,"w":2,"h":2})", R"({"t":"key_down","vk":65})",
                     R"({"t":"mouse_down","btn":0})"})
                    .empty());
    // Clipboard messages still arrive.
    run({R"({"t":"clip","kind":"text","text":"x"})"});
    EXPECT_EQ(clips.size(), 1u);
}

TEST(InputDispatchNoInjector, NullInjectorIsViewOnly) {
    InputService svc(nullptr, nullptr, nullptr);
    svc.handleInputJSON(R"({"t":"mouse_move","x":1,"y":1,"w":2,"h":2})");
    svc.handleInputJSON(R"({"t":"clip","kind":"text","text":"x"})");
}

}  // namespace
}  // namespace velkor
