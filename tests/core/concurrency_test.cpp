#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "core/cancel.h"
#include "core/display_bounds.h"
#include "core/fs.h"
#include "core/memory_channel.h"

using namespace velkor;
using namespace std::chrono;

TEST(Cancel, SleepForWakesOnStop) {
    std::stop_source src;
    auto t0 = steady_clock::now();
    std::jthread stopper([&] {
        std::this_thread::sleep_for(milliseconds(50));
        src.request_stop();
    });
    EXPECT_FALSE(sleepFor(src.get_token(), seconds(30)));
    EXPECT_LT(steady_clock::now() - t0, seconds(10));
    EXPECT_TRUE(sleepFor(std::stop_token{}, milliseconds(1)));
}

TEST(Cancel, OneSlotQueueKeepsOneValue) {
    OneSlotQueue<int> q;
    EXPECT_TRUE(q.tryPut(1));
    EXPECT_FALSE(q.tryPut(2));
    q.put(3);  // replaces
    EXPECT_EQ(q.tryTake(), 3);
    EXPECT_EQ(q.tryTake(), std::nullopt);
    std::stop_source src;
    auto f = std::async(std::launch::async, [&] { return q.take(src.get_token()); });
    q.put(7);
    EXPECT_EQ(f.get(), 7);
    auto g = std::async(std::launch::async, [&] { return q.take(src.get_token()); });
    src.request_stop();
    EXPECT_EQ(g.get(), std::nullopt);
    EXPECT_EQ(q.take(std::stop_token{}, milliseconds(10)), std::nullopt);
}

TEST(DisplayBounds, Union) {
    EXPECT_EQ(unionDisplayBounds({}), (displayBounds{}));
    EXPECT_EQ(unionDisplayBounds({{0, 0, 1920, 1080}, {1920, -200, 1280, 1024}}), (displayBounds{0, -200, 3200, 1280}));
    EXPECT_EQ(unionDisplayBounds({{-1280, 0, 1280, 720}}), (displayBounds{-1280, 0, 1280, 720}));
}

TEST(Files, AtomicWriteReplacesWholeAndSetsMode) {
    auto dir = std::filesystem::temp_directory_path() / ("velkor-fs-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto p = dir / "f.json";
    ASSERT_TRUE(writeFileAtomic(p, "first", 0600));
    ASSERT_TRUE(writeFileAtomic(p, "second", 0600));
    EXPECT_EQ(*readFile(p), "second");
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);  // no temporary left
    auto missing = readFile(dir / "none");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().text().find("no such file"), std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST(MemoryChannel, DeliversInOrderAndReportsClose) {
    auto [a, b] = makeMemoryChannelPair("control");
    std::mutex mu;
    std::vector<std::string> got;
    std::promise<void> closed;
    b->onMessage([&](const ChannelMessage& m) {
        std::lock_guard lk(mu);
        got.push_back((m.binary ? "B:" : "T:") + m.data);
    });
    b->onClose([&] { closed.set_value(); });
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(a->sendText(std::to_string(i)));
    uint8_t bytes[] = {1, 2};
    ASSERT_TRUE(a->sendBinary(bytes));
    for (int i = 0; i < 500 && a->bufferedAmount() > 0; ++i) std::this_thread::sleep_for(milliseconds(5));
    EXPECT_EQ(a->bufferedAmount(), 0u);
    {
        std::lock_guard lk(mu);
        ASSERT_EQ(got.size(), 101u);
        EXPECT_EQ(got[0], "T:0");
        EXPECT_EQ(got[99], "T:99");
        EXPECT_EQ(got[100], std::string("B:\x01\x02", 4));
    }
    a->close();
    EXPECT_EQ(closed.get_future().wait_for(seconds(10)), std::future_status::ready);
    EXPECT_FALSE(a->sendText("late"));
    EXPECT_FALSE(b->isOpen());
}

// The last reference to an end may go away inside one of its own callbacks: the end is then
// destroyed on its delivery thread, which goes on without it and still reports the close.
TEST(MemoryChannel, AnEndReleasedInsideItsOwnMessageCallbackStillReportsItsClose) {
    auto [a, b] = makeMemoryChannelPair("control");
    std::promise<void> closed;
    b->onClose([&] { closed.set_value(); });
    b->onMessage([&b](const ChannelMessage&) { b.reset(); });
    ASSERT_TRUE(a->sendText("bye"));
    EXPECT_EQ(closed.get_future().wait_for(seconds(10)), std::future_status::ready);
    EXPECT_FALSE(a->isOpen());
}

// An end its only holder is its own callback (a reply handler keeping its channel) is freed
// when the peer closes, without the delivery thread blocking on itself.
TEST(MemoryChannel, AnEndHeldOnlyByItsOwnCallbackIsFreedWhenThePeerCloses) {
    auto [a, b] = makeMemoryChannelPair("control");
    std::promise<void> closed;
    std::weak_ptr<MessageChannel> weak = b;
    b->onClose([&] { closed.set_value(); });
    b->onMessage([b](const ChannelMessage& m) { (void)b->sendText(m.data); });
    b.reset();
    a->close();
    EXPECT_EQ(closed.get_future().wait_for(seconds(10)), std::future_status::ready);
    for (int i = 0; i < 500 && !weak.expired(); ++i) std::this_thread::sleep_for(milliseconds(5));
    EXPECT_TRUE(weak.expired());
}
