#include "media/rtp_pacer.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace velkor::media {

PacerClock steadyPacerClock() {
    using clock = std::chrono::steady_clock;
    return {[] { return std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now().time_since_epoch()).count(); },
            [](int64_t untilNs) { std::this_thread::sleep_until(clock::time_point(std::chrono::nanoseconds(untilNs))); }};
}

PacedRtpSink::PacedRtpSink(RtpSink& inner, uint64_t bytesPerSecond, size_t burstBytes, PacerClock clock)
    : inner_(inner),
      rate_(double(std::max<uint64_t>(bytesPerSecond, 1)) / 1e9),
      burst_(double(burstBytes)),
      clock_(std::move(clock)),
      tokens_(burst_),
      last_(clock_.nowNs()) {}

void PacedRtpSink::refill(int64_t now) {
    if (now > last_) tokens_ = std::min(burst_, tokens_ + double(now - last_) * rate_);
    last_ = std::max(last_, now);
}

Status PacedRtpSink::writeRtp(std::span<const uint8_t> packet) {
    refill(clock_.nowNs());
    const double need = double(packet.size());
    if (tokens_ < need) ++waits_;
    while (tokens_ < need) {
        // Wait until the bucket holds this packet. Oversleeping leaves more tokens, never more
        // than the burst, so a late wake-up is made up without a larger burst.
        clock_.sleepUntil(last_ + int64_t((need - tokens_) / rate_) + 1);
        refill(clock_.nowNs());
    }
    tokens_ -= need;
    return inner_.writeRtp(packet);
}

uint64_t screenPacingRate(int maxrateKbps) {
    const uint64_t floor = 20'000'000 / 8;
    return std::max<uint64_t>(floor, uint64_t(std::max(maxrateKbps, 0)) * 1000 * 4 / 8);
}

}  // namespace velkor::media
