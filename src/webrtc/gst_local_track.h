#pragma once
// LocalTrack on an appsrc linked to webrtcbin once the negotiation has chosen a payload type.
//
// A track given the pipeline's retransmission senders resends the last packet of every frame
// (the marker bit) once as RTX, `kRetransmissionRepeatDelay` after it: a receiver notices a
// lost packet only when a later one arrives, so a frame whose last packet was lost waited a
// whole frame interval for the next frame before its NACK could even leave. Internal to the
// WebRTC layer.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "webrtc/gst_handles.h"
#include "webrtc/local_track.h"
#include "webrtc/retransmission.h"
#include "webrtc/rtp_rewrite.h"
#include "webrtc/sdp_info.h"

namespace velkor::webrtc {

class GstLocalTrack final : public LocalTrack {
public:
    GstLocalTrack(TrackSpec spec, uint32_t ssrc, gst::TransceiverPtr transceiver,
                  std::shared_ptr<RetransmissionSenders> resendFrameEnds = nullptr);

    Status writeRtp(std::span<const uint8_t> packet) override;
    const TrackSpec& spec() const override { return spec_; }
    uint32_t ssrc() const override { return ssrc_; }
    int payloadType() const override { return pt_.load(); }
    uint64_t packetsSent() const override { return sent_.load(); }
    uint64_t packetsDropped() const override { return dropped_.load(); }
    uint64_t keyFrameRequests() const override { return keyRequests_->load(); }

    // After the answer is applied: finds this track's m-line in it, links an appsrc to the
    // transceiver's sink pad with the negotiated payload type (or updates it on a re-offer).
    // Packets carry the playout delay their track settings ask for when the answer has its
    // extension.
    // A rejected m-line leaves the track unbound.
    Status bind(GstElement* pipeline, GstElement* webrtc, const std::vector<SdpMedia>& answer);
    // The connection is closing: later writes fail.
    void closeTrack();
    // The mid of the transceiver, empty before negotiation.
    std::string mid() const;

private:
    gst::CapsPtr makeCaps(int pt) const;

    const TrackSpec spec_;
    const uint32_t ssrc_;
    gst::TransceiverPtr transceiver_;
    const std::shared_ptr<RetransmissionSenders> resendFrameEnds_;
    mutable std::mutex mu_;
    gst::ElementPtr appsrc_;
    bool closed_ = false;
    RtpContinuity continuity_;
    std::atomic<int> pt_{-1};
    int playoutDelayId_ = 0;  // the answer's id of the playout-delay extension; 0: not sent (under mu_)
    std::atomic<uint64_t> sent_{0}, dropped_{0};
    // Shared with the probe on the appsrc's pad, which may outlive this track in the pipeline.
    std::shared_ptr<std::atomic<uint64_t>> keyRequests_ = std::make_shared<std::atomic<uint64_t>>(0);
};

}  // namespace velkor::webrtc
