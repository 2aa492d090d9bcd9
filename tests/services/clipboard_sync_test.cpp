// The agent's clipboard poller, the receive path and the bridge calls, on an in-memory
// clipboard and an in-memory channel pair.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "channel_probe.h"
#include "core/memory_channel.h"
#include "fake_clipboard.h"
#include "services/clipboard_service.h"
#include "services/input_service.h"

namespace velkor {
namespace {

using namespace std::chrono_literals;
using testing::ChannelProbe;
using testing::FakeClipboard;

int readCount(FakeClipboard& cb) {
    std::lock_guard lk(cb.mu);
    return cb.reads;
}

// Waits (bounded) until the poller has read the clipboard `n` more times.
void waitReads(FakeClipboard& cb, int n) {
    int start;
    {
        std::lock_guard lk(cb.mu);
        start = cb.reads;
    }
    for (int i = 0; i < 2000; ++i) {
        {
            std::lock_guard lk(cb.mu);
            if (cb.reads >= start + n) return;
        }
        std::this_thread::sleep_for(5ms);
    }
    FAIL() << "poller stopped reading";
}

struct CrashRecorder {
    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> entries;
    CrashLogFn fn() {
        return [this](std::string_view tag, std::string_view fault) {
            std::lock_guard lk(mu);
            entries.emplace_back(std::string(tag), std::string(fault));
        };
    }
    size_t size() {
        std::lock_guard lk(mu);
        return entries.size();
    }
};

class ClipboardSyncTest : public ::testing::Test {
protected:
    ClipboardSyncTest() {
        auto [a, v] = makeMemoryChannelPair("control");
        agentEnd = a;
        viewerEnd = v;
        probe = std::make_unique<ChannelProbe>(viewerEnd);
    }

    std::shared_ptr<FakeClipboard> cb = std::make_shared<FakeClipboard>();
    CrashRecorder crashes;
    ClipboardService svc{cb, crashes.fn(), ClipboardSyncOptions{20ms, 1500ms}};
    MessageChannelPtr agentEnd, viewerEnd;
    std::unique_ptr<ChannelProbe> probe;
};

TEST_F(ClipboardSyncTest, SendsEachNewContentOnce) {
    cb->copyText("first");
    auto stop = svc.startAgentClipboardSync(agentEnd);
    EXPECT_EQ(probe->waitFor(1).at(0), R"({"t":"clip","kind":"text","text":"first"})");

    cb->copyText("first");  // same content again: new sequence number, same hash
    waitReads(*cb, 3);
    cb->copyText("   ");  // blanks are content too
    auto got = probe->waitFor(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], R"({"t":"clip","kind":"text","text":"   "})");

    {
        std::lock_guard lk(cb->mu);
        cb->content = {};
        cb->content.Kind = "files";
        cb->content.Files = {"/tmp/x", "/tmp/y z"};
        ++cb->seq;
    }
    got = probe->waitFor(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2], R"({"t":"clip","kind":"files","files":["/tmp/x","/tmp/y z"]})");
    stop();
}

TEST_F(ClipboardSyncTest, SkipsEmptyAndFailedReadings) {
    auto stop = svc.startAgentClipboardSync(agentEnd);
    waitReads(*cb, 2);  // empty clipboard: nothing to send
    {
        std::lock_guard lk(cb->mu);
        cb->readError = "clipboard busy";
    }
    cb->copyText("hidden while busy");
    waitReads(*cb, 2);
    EXPECT_TRUE(probe->texts().empty());
    {
        std::lock_guard lk(cb->mu);
        cb->readError.clear();
    }
    EXPECT_EQ(probe->waitFor(1).at(0), R"({"t":"clip","kind":"text","text":"hidden while busy"})");
    stop();
}

TEST_F(ClipboardSyncTest, ContentFromTheViewerIsNotEchoedWithinTheWindow) {
    InputService input(nullptr, nullptr, [&](const inputCmd& c) { svc.receiveClip(c); });
    agentEnd->onMessage([&](const ChannelMessage& m) { input.handleInputJSON(m.data); });
    cb->copyText("agent text");
    auto stop = svc.startAgentClipboardSync(agentEnd);
    probe->waitFor(1);

    ASSERT_TRUE(viewerEnd->sendText(R"({"t":"clip","sid":"s","src":"viewer_abc123","kind":"text","text":"from viewer"})").ok());
    for (int i = 0; i < 2000 && cb->snapshot().Text != "from viewer"; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(cb->snapshot().Text, "from viewer");
    waitReads(*cb, 3);
    EXPECT_EQ(probe->texts().size(), 1u) << "echoed back to the viewer";

    // After the window the same content copied again on the agent is news.
    std::this_thread::sleep_for(1600ms);
    cb->copyText("from viewer");
    auto got = probe->waitFor(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], R"({"t":"clip","kind":"text","text":"from viewer"})");
    stop();
}

TEST_F(ClipboardSyncTest, ReceivePath) {
    svc.receiveClip(inputCmd{.T = "clip", .Files = {"/a", " "}});  // files without a kind
    EXPECT_EQ(cb->snapshot().Files, (std::vector<std::string>{"/a"}));

    svc.receiveClip(inputCmd{.T = "clip", .Kind = "files"});  // empty list fails, nothing changes
    EXPECT_EQ(cb->snapshot().Files, (std::vector<std::string>{"/a"}));

    uint32_t seq = cb->sequence();
    svc.receiveClip(inputCmd{.T = "clip"});  // no kind, text or files
    EXPECT_EQ(cb->sequence(), seq);

    svc.receiveClip(inputCmd{.T = "clip", .Text = "implicit text"});
    EXPECT_EQ(cb->snapshot().Text, "implicit text");

    svc.receiveClip(inputCmd{.T = "clip", .Kind = "text"});  // empty text is written
    EXPECT_GT(cb->sequence(), seq + 1);
    EXPECT_EQ(cb->snapshot().Kind, "");

    {
        std::lock_guard lk(cb->mu);
        cb->writeError = "denied";
    }
    svc.receiveClip(inputCmd{.T = "clip", .Kind = "text", .Text = "x"});  // dropped silently
}

TEST_F(ClipboardSyncTest, StoppingAnOlderPollerKeepsTheCurrentOnesEchoSuppression) {
    auto [a2, v2] = makeMemoryChannelPair("control");
    ChannelProbe probe2(v2);
    cb->copyText("start");
    auto stopOld = svc.startAgentClipboardSync(agentEnd);
    auto stopNew = svc.startAgentClipboardSync(a2);
    probe2.waitFor(1);
    stopOld();
    svc.receiveClip(inputCmd{.T = "clip", .Kind = "text", .Text = "viewer 2"});
    waitReads(*cb, 3);
    EXPECT_EQ(probe2.texts().size(), 1u);
    stopNew();
    stopNew();  // twice is harmless
}

TEST_F(ClipboardSyncTest, SendFailureIsLogged) {
    std::mutex mu;
    std::vector<std::string> lines;
    viewerEnd->close();
    cb->copyText("lost");
    auto stop = svc.startAgentClipboardSync(agentEnd, [&](std::string_view l) {
        std::lock_guard lk(mu);
        lines.emplace_back(l);
    });
    for (int i = 0; i < 2000; ++i) {
        {
            std::lock_guard lk(mu);
            if (!lines.empty()) break;
        }
        std::this_thread::sleep_for(5ms);
    }
    stop();
    std::lock_guard lk(mu);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("clipboard send error: ", 0), 0u) << lines[0];
}

TEST_F(ClipboardSyncTest, NoChannelGivesANoOpStop) {
    auto stop = svc.startAgentClipboardSync(nullptr);
    stop();
    EXPECT_EQ(readCount(*cb), 0);
}

TEST_F(ClipboardSyncTest, FaultInThePollerGoesToTheCrashLogAndEndsIt) {
    {
        std::lock_guard lk(cb->mu);
        cb->throwOnRead = true;
    }
    auto stop = svc.startAgentClipboardSync(agentEnd);
    for (int i = 0; i < 2000 && crashes.size() == 0; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(crashes.size(), 1u);
    EXPECT_EQ(crashes.entries[0].first, "panic(clipboard_sync)");
    EXPECT_EQ(crashes.entries[0].second, "fake clipboard exploded");
    int reads = readCount(*cb);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(readCount(*cb), reads) << "the poller kept running after its fault";
    stop();
}

TEST_F(ClipboardSyncTest, BridgeGetAndSet) {
    cb->copyText("hi");
    EXPECT_EQ(svc.Clipboard_get(), R"({"seq":2,"kind":"text","text":"hi"})");

    struct Case {
        std::string payload, want;
    } cases[] = {
        {"", R"({"error":"empty payload"})"},
        {" \n\t ", R"({"error":"empty payload"})"},
        {R"({"kind":"files","files":[]})", R"({"error":"empty file list"})"},
        {R"({"kind":"files","files":[" ",""]})", R"({"error":"no valid paths"})"},
        {R"({"kind":"text","text":"x"})", R"({"ok":true,"seq":4})"},  // the emptying above counted
        {R"({"files":["/f"]})", R"({"ok":true,"seq":5})"},
        {R"({"kind":"text"})", R"({"ok":true,"seq":6})"},
    };
    for (const auto& c : cases) EXPECT_EQ(svc.Clipboard_set(c.payload), c.want) << c.payload;

    for (std::string bad : {"nope", "[1]", R"({"kind":5})", R"({"files":"/a"})", R"({"files":[1]})"}) {
        std::string got = svc.Clipboard_set(bad);
        EXPECT_EQ(got.rfind(R"({"error":"bad payload: )", 0), 0u) << bad << " -> " << got;
    }
}

TEST_F(ClipboardSyncTest, BridgeFaultsAnswerClipboardPanic) {
    {
        std::lock_guard lk(cb->mu);
        cb->throwOnRead = true;
        cb->throwOnWrite = true;
    }
    EXPECT_EQ(svc.Clipboard_get(), R"({"error":"clipboard panic"})");
    EXPECT_EQ(svc.Clipboard_set(R"({"kind":"text","text":"x"})"), R"({"error":"clipboard panic"})");
    ASSERT_EQ(crashes.size(), 2u);
    EXPECT_EQ(crashes.entries[0].first, "panic(Clipboard_get)");
    EXPECT_EQ(crashes.entries[1].first, "panic(Clipboard_set)");
}

class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~EnvVar() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST_F(ClipboardSyncTest, BridgeTempDirIsPrivate) {
    namespace fs = std::filesystem;
    auto tmp = fs::temp_directory_path() / ("velkor-clip-test-" + std::to_string(::getpid()));
    fs::create_directories(tmp / "private");
    fs::create_directories(tmp / "open");
    ::chmod((tmp / "private").c_str(), 0700);
    ::chmod((tmp / "open").c_str(), 0777);

    auto modeOf = [](const std::string& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 0777;
    };
    {
        EnvVar env("XDG_RUNTIME_DIR", (tmp / "private").c_str());
        std::string want = (tmp / "private" / "VelkorClipboard").string();
        EXPECT_EQ(svc.Clipboard_temp_dir(), R"({"path":")" + want + R"("})");
        EXPECT_TRUE(fs::is_directory(want));
        EXPECT_EQ(modeOf(want), 0700u);
    }
    std::string fallback = "/tmp/velkor-" + std::to_string(::getuid()) + "/VelkorClipboard";
    for (const char* xdg : {(const char*)nullptr, "relative/dir"}) {
        EnvVar env("XDG_RUNTIME_DIR", xdg);
        EXPECT_EQ(svc.Clipboard_temp_dir(), R"({"path":")" + fallback + R"("})");
    }
    {
        // A runtime folder open to everyone is not used.
        EnvVar env("XDG_RUNTIME_DIR", (tmp / "open").c_str());
        EXPECT_EQ(svc.Clipboard_temp_dir(), R"({"path":")" + fallback + R"("})");
        EXPECT_EQ(modeOf("/tmp/velkor-" + std::to_string(::getuid())), 0700u);
    }
    fs::remove_all(tmp);
}

}  // namespace
}  // namespace velkor
