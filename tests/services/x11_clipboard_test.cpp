// The X clipboard backend against the real X clipboard of the Xvfb display, with xclip as the
// other program: text and file lists both ways, large data over INCR both ways, the sequence
// number, and echo suppression of the whole sync path.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "channel_probe.h"
#include "core/memory_channel.h"
#include "platform/clipboard_backend.h"
#include "services/clipboard_service.h"
#include "services/input_service.h"
#include "x11_support.h"

namespace velkor {
namespace {

using namespace std::chrono_literals;
using testing::ChannelProbe;
using testing::waitUntil;
using testing::xclipPaste;
using testing::XclipCopy;

std::string bigText(size_t n) {
    std::string s;
    s.reserve(n);
    const std::string pattern = "Velkor clipboard line with ünïcödé text 0123456789\n";
    while (s.size() < n) s += pattern;
    s.resize(n);
    return s;
}

class X11ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        VELKOR_REQUIRE_DISPLAY();
        auto cb = openClipboardBackend({});
        ASSERT_TRUE(cb.ok()) << cb.error().text();
        clip = *cb;
    }

    // Waits until a reading shows content other programs put there.
    clipboardState readUntil(const std::function<bool(const clipboardState&)>& pred) {
        clipboardState s;
        waitUntil([&] {
            s = clip->read();
            return pred(s);
        });
        return s;
    }

    std::shared_ptr<ClipboardBackend> clip;
};

TEST_F(X11ClipboardTest, TextToOtherPrograms) {
    std::string text = "héllo wörld — привет\nsecond line";
    ASSERT_TRUE(clip->setText(text).ok());
    EXPECT_EQ(xclipPaste(), text);
    EXPECT_EQ(xclipPaste("text/plain;charset=utf-8"), text);
    EXPECT_EQ(xclipPaste("STRING"), "h\xe9llo w\xf6rld ? ??????\nsecond line");  // Latin-1
    std::string targets = xclipPaste("TARGETS");
    for (const char* t : {"TARGETS", "TIMESTAMP", "UTF8_STRING", "STRING", "TEXT"}) {
        EXPECT_NE(targets.find(t), std::string::npos) << t << " missing from " << targets;
    }
    auto s = clip->read();
    EXPECT_EQ(s.Kind, "text");
    EXPECT_EQ(s.Text, text);
}

TEST_F(X11ClipboardTest, TextFromOtherPrograms) {
    std::string text = "copied elsewhere ✓";
    XclipCopy other(text);
    auto s = readUntil([&](const clipboardState& st) { return st.Text == text; });
    EXPECT_EQ(s.Kind, "text");
    EXPECT_EQ(s.Text, text);
    EXPECT_TRUE(s.Error.empty()) << s.Error;

    XclipCopy latin1("caf\xe9", "STRING");  // an owner offering only Latin-1
    s = readUntil([&](const clipboardState& st) { return st.Text == "café"; });
    EXPECT_EQ(s.Text, "café");
}

TEST_F(X11ClipboardTest, FilesToOtherPrograms) {
    ASSERT_TRUE(clip->setFiles({"/tmp/a b", "/tmp/ünï"}).ok());
    EXPECT_EQ(xclipPaste("text/uri-list"), "file:///tmp/a%20b\r\nfile:///tmp/%C3%BCn%C3%AF\r\n");
    EXPECT_EQ(xclipPaste("x-special/gnome-copied-files"), "copy\nfile:///tmp/a%20b\nfile:///tmp/%C3%BCn%C3%AF");
    EXPECT_EQ(xclipPaste(), "/tmp/a b\n/tmp/ünï");
    auto s = clip->read();
    EXPECT_EQ(s.Kind, "files");
    EXPECT_EQ(s.Files, (std::vector<std::string>{"/tmp/a b", "/tmp/ünï"}));
}

TEST_F(X11ClipboardTest, FilesFromOtherPrograms) {
    {
        XclipCopy other("file:///tmp/x%20y\r\n# note\r\nfile:///tmp/z\r\n", "text/uri-list");
        auto s = readUntil([](const clipboardState& st) { return st.Kind == "files"; });
        EXPECT_EQ(s.Files, (std::vector<std::string>{"/tmp/x y", "/tmp/z"}));
    }
    {
        XclipCopy other("cut\nfile:///srv/data", "x-special/gnome-copied-files");
        auto s = readUntil([](const clipboardState& st) { return st.Files == std::vector<std::string>{"/srv/data"}; });
        EXPECT_EQ(s.Kind, "files");
    }
    {
        // A list of nothing but foreign URIs is no file list.
        XclipCopy other("http://example.invalid/\r\n", "text/uri-list");
        auto s = readUntil([](const clipboardState& st) { return st.Kind != "files"; });
        EXPECT_EQ(s.Kind, "");
    }
}

TEST_F(X11ClipboardTest, FilesWinOverTextOfAForeignOwner) {
    auto other = openClipboardBackend({});  // a second connection acting as another program
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE((*other)->setFiles({"/opt/one", "/opt/two"}).ok());
    auto s = readUntil([](const clipboardState& st) { return st.Kind == "files"; });
    EXPECT_EQ(s.Files, (std::vector<std::string>{"/opt/one", "/opt/two"}));
    ASSERT_TRUE((*other)->setText("just text").ok());
    s = readUntil([](const clipboardState& st) { return st.Kind == "text"; });
    EXPECT_EQ(s.Text, "just text");
}

TEST_F(X11ClipboardTest, LargeTextCrossesIncrBothWays) {
    std::string big = bigText(10 * 1024 * 1024);
    ASSERT_TRUE(clip->setText(big).ok());
    std::string pasted = xclipPaste();
    EXPECT_EQ(pasted.size(), big.size());
    EXPECT_TRUE(pasted == big);

    std::string other = bigText(6 * 1024 * 1024 + 7);
    other[0] = '#';
    XclipCopy copy(other);
    auto s = readUntil([&](const clipboardState& st) { return st.Text.size() == other.size(); });
    EXPECT_EQ(s.Text.size(), other.size());
    EXPECT_TRUE(s.Text == other);
}

TEST_F(X11ClipboardTest, SequenceCountsEveryChange) {
    uint32_t s0 = clip->sequence();
    EXPECT_NE(s0, 0u);
    ASSERT_TRUE(clip->setText("one").ok());
    uint32_t s1 = clip->sequence();
    EXPECT_NE(s1, s0);
    EXPECT_EQ(clip->read().Seq, s1);  // no late event moves it after the write returned
    ASSERT_TRUE(clip->setText("two").ok());  // we already own it: still a change
    uint32_t s2 = clip->sequence();
    EXPECT_NE(s2, s1);
    {
        XclipCopy other("three");
        readUntil([](const clipboardState& st) { return st.Text == "three"; });
        EXPECT_NE(clip->sequence(), s2);
    }
    ASSERT_TRUE(clip->clear().ok());
    auto empty = readUntil([](const clipboardState& st) { return st.Kind.empty(); });
    EXPECT_TRUE(empty.Error.empty()) << empty.Error;
}

// Counts readings, so a test can tell that the poller has looked at the clipboard.
class CountingClipboard : public ClipboardBackend {
public:
    explicit CountingClipboard(std::shared_ptr<ClipboardBackend> inner) : inner_(std::move(inner)) {}
    clipboardState read(std::stop_token stop) override {
        auto s = inner_->read(stop);
        ++reads;
        return s;
    }
    uint32_t sequence() override { return inner_->sequence(); }
    Status setText(std::string_view t) override { return inner_->setText(t); }
    Status setFiles(const std::vector<std::string>& p) override { return inner_->setFiles(p); }
    Status clear() override { return inner_->clear(); }
    std::atomic<int> reads{0};

private:
    std::shared_ptr<ClipboardBackend> inner_;
};

// The whole agent path: a viewer's "clip" message is written to the X clipboard and not sent
// back; the same content copied by another program after the window is.
TEST_F(X11ClipboardTest, EchoSuppressionOnTheRealClipboard) {
    auto counting = std::make_shared<CountingClipboard>(clip);
    const auto window = 3000ms;  // wider than the product's 1.5 s so a loaded machine keeps up
    ClipboardService svc(counting, {}, ClipboardSyncOptions{200ms, window});
    InputService input(nullptr, nullptr, [&](const inputCmd& c) { svc.receiveClip(c); });
    auto [agentEnd, viewerEnd] = makeMemoryChannelPair("control");
    ChannelProbe probe(viewerEnd);
    agentEnd->onMessage([&](const ChannelMessage& m) { input.handleInputJSON(m.data); });

    ASSERT_TRUE(clip->setText("agent start").ok());
    auto stop = svc.startAgentClipboardSync(agentEnd);
    ASSERT_EQ(probe.waitFor(1).size(), 1u);

    ASSERT_TRUE(viewerEnd->sendText(R"({"t":"clip","sid":"s","src":"viewer_q1w2e3","kind":"text","text":"from the viewer"})").ok());
    ASSERT_TRUE(waitUntil([&] { return clip->read().Text == "from the viewer"; }));
    auto written = std::chrono::steady_clock::now();
    int reads = counting->reads;
    ASSERT_TRUE(waitUntil([&] { return counting->reads >= reads + 3; }));
    if (std::chrono::steady_clock::now() - written < window) {
        EXPECT_EQ(probe.texts().size(), 1u) << "the viewer's content was sent back";
    }

    std::this_thread::sleep_until(written + window + 100ms);
    {
        XclipCopy other("from the viewer");  // copied again by another program: news
        auto got = probe.waitFor(2);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[1], R"({"t":"clip","kind":"text","text":"from the viewer"})");
    }
    stop();
}

TEST_F(X11ClipboardTest, BridgeSetAnswersTheNewSequence) {
    ClipboardService svc(clip);
    std::string answer = svc.Clipboard_set(R"({"kind":"text","text":"bridge text"})");
    EXPECT_EQ(answer, R"({"ok":true,"seq":)" + std::to_string(clip->sequence()) + "}");
    EXPECT_EQ(svc.Clipboard_get(),
              R"({"seq":)" + std::to_string(clip->sequence()) + R"(,"kind":"text","text":"bridge text"})");
    EXPECT_EQ(xclipPaste(), "bridge text");
    EXPECT_EQ(svc.Clipboard_set(R"({"kind":"files","files":["  "]})"), R"({"error":"no valid paths"})");
    EXPECT_EQ(clip->read().Kind, "");  // left empty
}

// The X server going away ends nothing but the clipboard: readings and writes answer errors,
// and closing the backend afterwards does not end the process.
TEST(X11ClipboardServerLoss, AnswersErrorsAndSurvives) {
    VELKOR_REQUIRE_DISPLAY();
    auto server = std::make_unique<testing::PrivateXvfb>(std::vector<std::string>{});
    ASSERT_FALSE(server->name().empty()) << "could not start Xvfb";
    std::vector<std::string> lines;
    std::mutex mu;
    auto cb = openClipboardBackend(
        [&](std::string_view l) {
            std::lock_guard lk(mu);
            lines.emplace_back(l);
        },
        server->name());
    ASSERT_TRUE(cb.ok()) << cb.error().text();
    ASSERT_TRUE((*cb)->setText("before").ok());
    server.reset();  // the X server ends
    clipboardState s;
    ASSERT_TRUE(waitUntil([&] {
        s = (*cb)->read();
        return !s.Error.empty();
    }));
    EXPECT_FALSE((*cb)->setText("after").ok());
    cb = Error("dropped");  // closes the backend on a dead connection
    std::lock_guard lk(mu);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "clipboard: lost the X connection"), lines.end());
}

}  // namespace
}  // namespace velkor
