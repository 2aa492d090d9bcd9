#pragma once
// Retransmission of lost video packets. webrtcbin answers a receiver's NACKs from a history of
// sent packets (an rtprtxsend element per video sender when the transceiver has "do-nack"), as
// RTX packets on an SSRC of their own. Its default history of 100 packets is a tenth of a second
// of a busy 1080p stream, shorter than a NACK's round trip on a real network: the layer keeps
// one second, at most 2048 packets.
//
// A receiver that does not know the round trip (Chromium receiving only: it assumes 100 ms)
// asks again for a packet whose retransmission was lost only after that long, and a frame held
// that long is a freeze. So every request is answered twice: at once, and again
// `kRetransmissionRepeatDelay` later. The repeat costs one packet more per lost packet; the
// receiver drops whichever copy comes second.
//
// The sender may also resend a packet on its own (`RetransmissionSenders::resendLater`): the
// video track does so with every frame's last packet, whose loss a receiver notices only when
// the next frame arrives. Internal to the WebRTC layer.
#include <gst/gst.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

namespace velkor::webrtc {

constexpr unsigned kRetransmissionHistoryMs = 1000;
constexpr unsigned kRetransmissionHistoryPackets = 2048;
// Longer than a burst of loss on the way usually lasts, well below the receiver's 100 ms.
constexpr std::chrono::milliseconds kRetransmissionRepeatDelay{10};

// Sets the history bounds on one retransmission element and makes it answer every request twice.
void configureRetransmission(GstElement* rtxSender);

// The retransmission elements of one pipeline.
class RetransmissionSenders {
public:
    RetransmissionSenders() = default;
    RetransmissionSenders(const RetransmissionSenders&) = delete;
    RetransmissionSenders& operator=(const RetransmissionSenders&) = delete;
    ~RetransmissionSenders() { stop(); }

    // Configures every retransmission element that appears anywhere inside the pipeline and
    // keeps it for resendLater until it leaves the pipeline or stop(). Call before the
    // pipeline runs.
    void watch(GstElement* pipeline);
    // Lets go of the pipeline and its elements; later resends do nothing.
    void stop();
    // Sends the packet `seq` of `ssrc` again as RTX after `delay` (once: such a resend is not
    // repeated). An element that has not sent that packet, or no longer holds it, ignores it.
    void resendLater(uint32_t ssrc, uint16_t seq, std::chrono::nanoseconds delay);

private:
    void added(GstElement* e);
    void removed(GstElement* e);

    std::mutex mu_;
    std::vector<GstElement*> elements_;  // one reference each
    GstElement* pipeline_ = nullptr;     // a reference while watched
    gulong addedId_ = 0, removedId_ = 0;
};

}  // namespace velkor::webrtc
