/*
 * Runs the capture-on-change loop. A CaptureSchedule says when a grab is due, and each grabbed
 * picture is repacked into contiguous rows when its stride has padding, then handed to the writer.
 * Between grabs the thread sleeps while a change waits its turn, or else blocks in the capture's
 * change wait. A failed grab or change wait marks the feed broken and ends the run with that
 * error.
 */
#include "media/screen_feed.h"

#include <algorithm>
#include <cstring>

#include "core/cancel.h"
#include "media/access_unit.h"
#include "media/capture_schedule.h"

namespace velkor::media {

namespace {

// The longest single wait for a change, so a stop is seen in time.
constexpr int64_t kLongestWaitNs = 50'000'000;

}  // namespace

// An fps below 1 counts as 1; 30 fps gives a minimum interval of 33,333,333 ns.
ScreenFeed::ScreenFeed(std::unique_ptr<ScreenChangeCapture> capture, int fps, std::chrono::milliseconds idleRefresh)
    : capture_(std::move(capture)),
      rect_(capture_->rect()),
      minIntervalNs_(1'000'000'000 / std::max(fps, 1)),
      idleRefreshNs_(std::chrono::nanoseconds(idleRefresh).count()) {}

Status ScreenFeed::run(std::stop_token stop, const FrameWriter& write) {
    CaptureSchedule schedule(minIntervalNs_, idleRefreshNs_);
    while (!stop.stop_requested()) {
        const int64_t now = steadyNowNs();
        if (schedule.due(now) != GrabReason::none) {
            auto picture = capture_->grab();
            if (!picture) {
                broken_ = true;
                return picture.error();
            }
            schedule.grabbed(now);
            const size_t row = size_t(picture->width) * 4;
            std::span<const uint8_t> frame(picture->data, row * size_t(picture->height));
            // Rows with padding (stride larger than width × 4) are copied one by one into packed_,
            // which is reused from picture to picture.
            if (picture->stride != row) {
                packed_.resize(row * size_t(picture->height));
                for (int y = 0; y < picture->height; ++y)
                    std::memcpy(packed_.data() + size_t(y) * row, picture->data + size_t(y) * picture->stride, row);
                frame = packed_;
            }
            if (auto st = write(frame); !st) return wrap("capture on change: write a picture", st.error());
            frames_.fetch_add(1);
            continue;
        }
        const int64_t waitNs = std::clamp<int64_t>(schedule.nextDueNs() - now, 1'000'000, kLongestWaitNs);
        // Only whole milliseconds are kept. The 1 ms floor keeps the wait at least 1 ms, and 1.9
        // ms of waiting becomes 1 ms.
        const auto wait = std::chrono::milliseconds(waitNs / 1'000'000);
        if (schedule.changePending()) {
            // A change waits for its turn; more changes meanwhile go into the same grab.
            if (!sleepFor(stop, wait)) break;
            continue;
        }
        auto changed = capture_->waitForChange(wait);
        if (!changed) {
            broken_ = true;
            return changed.error();
        }
        if (*changed) schedule.changed();
    }
    return {};
}

}  // namespace velkor::media
