// The capture-on-change feed with a stand-in capture: what it writes (whole pictures, rows
// packed), when it stops, and what its failures say.
#include "media/screen_feed.h"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

using namespace velkor;
using namespace velkor::media;
using namespace std::chrono_literals;

namespace {

// A 3x2 rectangle whose pictures carry a counter in every byte, rows padded to `stride`.
class fakeCapture : public ScreenChangeCapture {
public:
    explicit fakeCapture(size_t stride) : stride_(stride) {}
    displayBounds rect() const override { return {10, 20, 3, 2}; }
    Result<bool> waitForChange(std::chrono::milliseconds timeout) override {
        ++waits;
        if (failWait) return Error("capture on change: X connection lost");
        if (changes > 0) {
            --changes;
            return true;
        }
        std::this_thread::sleep_for(std::min(timeout, 2ms));
        return false;
    }
    std::vector<displayBounds> pendingChanges() const override { return {}; }
    Result<bgrxView> grab() override {
        if (failGrab) return Error("capture: XShmGetImage failed");
        ++grabs;
        buf_.assign(stride_ * 2, 0xee);  // padding
        for (size_t y = 0; y < 2; ++y)
            for (size_t x = 0; x < 12; ++x) buf_[y * stride_ + x] = uint8_t(grabs * 16 + y * 12 + x);
        return bgrxView{buf_.data(), 3, 2, stride_};
    }
    int changes = 0, grabs = 0, waits = 0;
    bool failWait = false, failGrab = false;

private:
    size_t stride_;
    std::vector<uint8_t> buf_;
};

}  // namespace

TEST(ScreenFeed, WritesWholePicturesWithTheirRowsPacked) {
    for (size_t stride : {size_t(12), size_t(16)}) {
        auto cap = std::make_unique<fakeCapture>(stride);
        cap->changes = 2;
        fakeCapture* fake = cap.get();
        ScreenFeed feed(std::move(cap), 1000, 1000ms);  // 1 ms apart at most
        EXPECT_EQ(feed.width(), 3);
        EXPECT_EQ(feed.height(), 2);
        std::stop_source stop;
        std::vector<std::vector<uint8_t>> written;
        auto st = feed.run(stop.get_token(), [&](std::span<const uint8_t> f) -> Status {
            written.emplace_back(f.begin(), f.end());
            if (written.size() == 3) stop.request_stop();
            return {};
        });
        ASSERT_TRUE(st.ok()) << st.error().text();
        // The first picture at once, then one per change.
        ASSERT_EQ(written.size(), 3u) << "stride " << stride;
        EXPECT_EQ(fake->grabs, 3);
        for (size_t k = 0; k < written.size(); ++k) {
            ASSERT_EQ(written[k].size(), 24u);
            for (size_t i = 0; i < 24; ++i) EXPECT_EQ(written[k][i], uint8_t((k + 1) * 16 + i)) << "stride " << stride;
        }
        EXPECT_EQ(feed.framesWritten(), 3u);
        EXPECT_FALSE(feed.broken());
    }
}

TEST(ScreenFeed, EachRunStartsWithAPictureAndStopsOnRequest) {
    auto cap = std::make_unique<fakeCapture>(12);
    fakeCapture* fake = cap.get();
    ScreenFeed feed(std::move(cap), 15, 10s);  // no refresh within the test
    for (int run = 1; run <= 2; ++run) {
        std::stop_source stop;
        int frames = 0;
        std::jthread stopper([&] {
            std::this_thread::sleep_for(50ms);
            stop.request_stop();
        });
        auto st = feed.run(stop.get_token(), [&](std::span<const uint8_t>) -> Status {
            ++frames;
            return {};
        });
        stopper.join();
        ASSERT_TRUE(st.ok()) << st.error().text();
        EXPECT_EQ(frames, 1) << "run " << run;  // nothing changed after the first picture
    }
    EXPECT_EQ(fake->grabs, 2);
    EXPECT_GT(fake->waits, 0);
}

TEST(ScreenFeed, FailuresEndTheRunAndSayWhich) {
    struct tc {
        const char* name;
        bool failGrab, failWait, failWrite;
        const char* text;
        bool broken;
    };
    const tc cases[] = {
        {"grab", true, false, false, "capture: XShmGetImage failed", true},
        {"wait", false, true, false, "capture on change: X connection lost", true},
        {"write", false, false, true, "capture on change: write a picture: write stdin: Broken pipe", false},
    };
    for (const auto& c : cases) {
        auto cap = std::make_unique<fakeCapture>(12);
        cap->failGrab = c.failGrab;
        cap->failWait = c.failWait;
        ScreenFeed feed(std::move(cap), 15, 10s);
        std::stop_source stop;
        auto st = feed.run(stop.get_token(), [&](std::span<const uint8_t>) -> Status {
            if (c.failWrite) return Error("write stdin: Broken pipe");
            return {};
        });
        ASSERT_FALSE(st.ok()) << c.name;
        EXPECT_EQ(st.error().text(), c.text) << c.name;
        EXPECT_EQ(feed.broken(), c.broken) << c.name;
    }
}
