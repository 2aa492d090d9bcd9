/*
 * Queues copied NAL units until an access-unit delimiter arrives, then packetises the queued units
 * as one access unit through the shared packetiser and sink. Every successful send stamps the
 * shared last-frame time and counts one unit. sendAccessUnit advances the timestamp after sending,
 * while sendFrame advances it before.
 */
#include "media/access_unit.h"

#include <chrono>

namespace velkor::media {

int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

accessUnitSender::accessUnitSender(h264Packetizer& packetizer, RtpSink& sink, uint32_t frameStep,
                                   std::atomic<int64_t>& lastFrameNs)
    : packetizer_(packetizer), sink_(sink), step_(frameStep), lastFrameNs_(lastFrameNs) {
    pending_.reserve(16);
}

Status accessUnitSender::onNalu(std::span<const uint8_t> nalu) {
    if (nalu.empty()) return {};
    // A NAL type of 9 (low five bits) is the H.264 access-unit delimiter.
    if ((nalu[0] & 0x1f) == 9) return flush();
    // The caller's span is valid only during the call, so its bytes are copied.
    pending_.emplace_back(nalu.begin(), nalu.end());
    return {};
}

Status accessUnitSender::flush() {
    views_.clear();
    for (const auto& u : pending_) views_.emplace_back(u);
    Status st = sendAccessUnit(views_);
    // The pending units are cleared even on failure, so a unit that failed is dropped rather than
    // retried.
    pending_.clear();
    return st;
}

Status accessUnitSender::sendAccessUnit(const std::vector<std::span<const uint8_t>>& nalus) {
    // On a failed send the timestamp stays where it is.
    if (auto st = send(nalus); !st) return st;
    packetizer_.advanceTimestamp(step_);
    return {};
}

Status accessUnitSender::sendFrame(const std::vector<std::span<const uint8_t>>& nalus, uint32_t timestampAdvance) {
    packetizer_.advanceTimestamp(timestampAdvance);
    return send(nalus);
}

Status accessUnitSender::send(const std::vector<std::span<const uint8_t>>& nalus) {
    Status st = packetizer_.packetize(nalus, [this](std::span<const uint8_t> p) { return sink_.writeRtp(p); });
    if (!st) return st;
    lastFrameNs_.store(steadyNowNs());
    ++sent_;
    return {};
}

}  // namespace velkor::media
