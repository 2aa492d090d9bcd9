#include "media/rtp_pacer.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/rtp_header.h"

namespace velkor::media {

PacerClock steadyPacerClock() {
    using clock = std::chrono::steady_clock;
    return {[] { return std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now().time_since_epoch()).count(); },
            [](int64_t untilNs) { std::this_thread::sleep_until(clock::time_point(std::chrono::nanoseconds(untilNs))); }};
}

PacedRtpSink::PacedRtpSink(RtpSink& inner, PacingSettings settings, PacerClock clock)
    : inner_(inner),
      settings_(settings),
      clock_(std::move(clock)),
      rate_(double(std::max<uint64_t>(settings.minBytesPerSecond, 1)) / 1e9),
      burst_(double(settings.burstBytes)),
      tokens_(burst_),
      last_(clock_.nowNs()) {
    held_.reserve(64 * 1024);
}

void PacedRtpSink::refill(int64_t now) {
    if (now > last_) tokens_ = std::min(burst_, tokens_ + double(now - last_) * rate_);
    last_ = std::max(last_, now);
}

Status PacedRtpSink::writeRtp(std::span<const uint8_t> packet) {
    // Something that is not RTP has neither a marker nor a timestamp (0).
    const auto header = parseRtpHeader(packet);
    const uint32_t timestamp = header ? header->timestamp : 0;
    // A packet of another frame while one is held: the held frame lost its marker; send it first.
    if (!heldSizes_.empty() && timestamp != heldTimestamp_)
        if (auto st = sendHeld(); !st) return st;
    if (heldSizes_.empty()) heldTimestamp_ = timestamp;
    held_.insert(held_.end(), packet.begin(), packet.end());
    heldSizes_.push_back(packet.size());
    if (header && header->marker) return sendHeld();
    return {};
}

Status PacedRtpSink::flush() { return heldSizes_.empty() ? Status{} : sendHeld(); }

Status PacedRtpSink::sendHeld() {
    const int64_t start = clock_.nowNs();
    refill(start);  // at the previous frame's rate
    // This frame's rate: the minimum, or what empties it within the budget after the burst.
    const double minRate = double(std::max<uint64_t>(settings_.minBytesPerSecond, 1)) / 1e9;
    rate_ = minRate;
    if (settings_.frameBudgetNs > 0) {
        const double beyond = double(held_.size()) - tokens_;
        if (beyond > 0) rate_ = std::max(minRate, beyond / double(settings_.frameBudgetNs));
    }
    Status result;
    size_t offset = 0;
    for (size_t size : heldSizes_) {
        const double need = double(size);
        refill(clock_.nowNs());
        if (tokens_ < need) ++waits_;
        while (tokens_ < need) {
            // Wait until the bucket holds this packet. Oversleeping leaves more tokens, never
            // more than the burst, so a late wake-up is made up without a larger burst.
            clock_.sleepUntil(last_ + int64_t((need - tokens_) / rate_) + 1);
            refill(clock_.nowNs());
        }
        tokens_ -= need;
        result = inner_.writeRtp(std::span<const uint8_t>(held_.data() + offset, size));
        if (!result) break;
        offset += size;
    }
    held_.clear();
    heldSizes_.clear();
    ++frames_;
    return result;
}

uint64_t screenPacingRate(int maxrateKbps) {
    const uint64_t floor = 20'000'000 / 8;
    return std::max<uint64_t>(floor, uint64_t(std::max(maxrateKbps, 0)) * 1000 * 4 / 8);
}

PacingSettings screenPacing(int maxrateKbps, int fps) {
    const int64_t interval = 1'000'000'000 / std::max(fps, 1);
    return {screenPacingRate(maxrateKbps), kScreenPacingBurst, interval / 2};
}

}  // namespace velkor::media
