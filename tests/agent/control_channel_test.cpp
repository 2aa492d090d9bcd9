/*
 * Exercises attachDataChannel over an in-memory channel pair. ControlRig attaches the agent end
 * with a context whose codec the test can switch, and records everything the viewer end receives.
 * The tests cover the text protocol (ping and input), JPEG frames sent only while the codec is
 * base64, clipboard sync tied to the channel's lifetime, routing by label, and the frame pause
 * helper.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "agent/control_channel.h"
#include "core/memory_channel.h"
#include "session_fakes.h"

using namespace velkor;
using namespace velkor::testing;
using namespace std::chrono;

namespace {
struct ControlRig {
    FakeMedia media;
    // Declared after media, so media already exists when make() captures it.
    std::shared_ptr<SessionMedia> m = media.make();
    std::atomic<bool> clipboardRunning{false};
    std::mutex mu;
    std::string codec = "h264";
    std::stop_source sessionStop;
    std::shared_ptr<TaskGroup> tasks = std::make_shared<TaskGroup>("control test");
    MessageChannelPtr agentEnd, viewerEnd;
    std::vector<ChannelMessage> received;
    std::promise<void> closed;

    explicit ControlRig(std::string label = "control") {
        // The fake returns a stop function that clears clipboardRunning, so tests can see both
        // when sync starts and when the channel ends it.
        m->startClipboardSync = [this](MessageChannelPtr, const LogSink&) {
            clipboardRunning = true;
            return std::function<void()>([this] { clipboardRunning = false; });
        };
        std::tie(agentEnd, viewerEnd) = makeMemoryChannelPair(std::move(label));
        viewerEnd->onMessage([this](const ChannelMessage& msg) {
            std::lock_guard lk(mu);
            received.push_back(msg);
        });
        DataChannelContext ctx;
        ctx.logf = [](std::string_view) {};
        // Read under mu because setCodec changes it from the test thread while the channel calls
        // this.
        ctx.codec = [this] {
            std::lock_guard lk(mu);
            return codec;
        };
        ctx.quality = [] { return std::string("balance"); };
        ctx.displayRect = [] { return displayBounds{0, 0, 640, 480}; };
        ctx.media = m;
        // One chunk per frame, made of "id:" and the first four bytes; with the fake's all-'J'
        // JPEG, the first frame reads "1:JJJJ".
        ctx.makeChunks = [](uint32_t id, std::string_view jpeg) {
            return std::vector<std::string>{std::to_string(id) + ":" + std::string(jpeg.substr(0, 4))};
        };
        ctx.sessionStop = sessionStop.get_token();
        ctx.tasks = tasks;
        attachDataChannel(agentEnd, ctx);
    }
    // Stops the session token and the task group, so background work ends along with the rig.
    ~ControlRig() {
        sessionStop.request_stop();
        tasks->stop();
    }
    void setCodec(std::string c) {
        std::lock_guard lk(mu);
        codec = std::move(c);
    }
    std::vector<ChannelMessage> got() {
        std::lock_guard lk(mu);
        return received;
    }
};
}  // namespace

TEST(ControlChannel, PingPongAndInputDispatch) {
    ControlRig rig;
    ASSERT_TRUE(rig.viewerEnd->sendText("ping"));
    ASSERT_TRUE(rig.viewerEnd->sendText(R"({"type":"mouse_move","x":1,"y":2,"w":3,"h":4})"));
    uint8_t bin[] = {1};
    // A binary message, which must not be treated as input.
    ASSERT_TRUE(rig.viewerEnd->sendBinary(bin));
    for (int i = 0; i < 400 && rig.got().empty(); ++i) std::this_thread::sleep_for(milliseconds(5));
    auto got = rig.got();
    ASSERT_EQ(got.size(), 1u);
    // Only "ping" draws a reply.
    EXPECT_EQ(got[0].data, "pong");
    for (int i = 0; i < 400; ++i) {
        std::lock_guard lk(rig.media.mu);
        if (!rig.media.inputs.empty()) break;
    }
    std::lock_guard lk(rig.media.mu);
    ASSERT_EQ(rig.media.inputs.size(), 1u);  // "ping" and binary never reach input
    EXPECT_NE(rig.media.inputs[0].find("mouse_move"), std::string::npos);
}

TEST(ControlChannel, JpegFramesOnlyWhileBase64AndStopOnClose) {
    ControlRig rig;
    for (int i = 0; i < 400 && !rig.clipboardRunning; ++i) std::this_thread::sleep_for(milliseconds(5));
    EXPECT_TRUE(rig.clipboardRunning);
    // 300 ms under h264, to show that no capture starts.
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(rig.media.captures.load(), 0);  // h264: nothing captured
    // Upper case still counts: the codec is compared without regard to case.
    rig.setCodec("BASE64");
    for (int i = 0; i < 400 && rig.got().size() < 3; ++i) std::this_thread::sleep_for(milliseconds(5));
    auto got = rig.got();
    ASSERT_GE(got.size(), 3u);
    EXPECT_TRUE(got[0].binary);
    // Frame ids start at 1 and rise by one per frame.
    EXPECT_EQ(got[0].data, "1:JJJJ");
    EXPECT_EQ(got[1].data, "2:JJJJ");
    rig.setCodec("h264");
    std::this_thread::sleep_for(milliseconds(300));
    int captures = rig.media.captures.load();
    std::this_thread::sleep_for(milliseconds(300));
    // Captures no longer rise once h264 is back; the first 300 ms lets a frame already in progress
    // finish.
    EXPECT_EQ(rig.media.captures.load(), captures);
    // Closing the viewer end ends clipboard sync through the returned stop function.
    rig.viewerEnd->close();
    for (int i = 0; i < 400 && rig.clipboardRunning; ++i) std::this_thread::sleep_for(milliseconds(5));
    EXPECT_FALSE(rig.clipboardRunning);
}

TEST(ControlChannel, FileLabelGoesToTheFileService) {
    FakeMedia media;
    auto m = media.make();
    std::promise<std::string> served;
    // Records the label of the channel handed to the file service.
    m->handleFileChannel = [&](MessageChannelPtr ch, const LogSink&) { served.set_value(ch->label()); };
    auto [a, b] = makeMemoryChannelPair("file");
    DataChannelContext ctx;
    ctx.logf = [](std::string_view) {};
    ctx.media = m;
    attachDataChannel(a, ctx);
    EXPECT_EQ(served.get_future().get(), "file");
}

TEST(ControlChannel, FramePause) {
    // 33 matches 1000 / 30 truncated; zero, negative values and 8 all give 125.
    EXPECT_EQ(framePauseMs(30), 33);
    EXPECT_EQ(framePauseMs(0), 125);
    EXPECT_EQ(framePauseMs(-5), 125);
    EXPECT_EQ(framePauseMs(8), 125);
}
