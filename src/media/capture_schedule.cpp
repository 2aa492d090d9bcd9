/*
 * due() and nextDueNs() read the last grab time and the pending flag; changed() sets that flag and
 * grabbed() clears it.
 */
#include "media/capture_schedule.h"

#include <algorithm>

namespace velkor::media {

CaptureSchedule::CaptureSchedule(int64_t minIntervalNs, int64_t idleRefreshNs)
    : minInterval_(std::max<int64_t>(minIntervalNs, 0)), idleRefresh_(std::max(idleRefreshNs, minInterval_)) {}

GrabReason CaptureSchedule::due(int64_t now) const {
    if (!grabbedOnce_) return GrabReason::first;
    if (pending_ && now - lastGrab_ >= minInterval_) return GrabReason::change;
    if (now - lastGrab_ >= idleRefresh_) return GrabReason::refresh;
    return GrabReason::none;
}

int64_t CaptureSchedule::nextDueNs() const {
    if (!grabbedOnce_) return 0;
    return lastGrab_ + (pending_ ? minInterval_ : idleRefresh_);
}

void CaptureSchedule::grabbed(int64_t now) {
    grabbedOnce_ = true;
    pending_ = false;
    lastGrab_ = now;
}

}  // namespace velkor::media
