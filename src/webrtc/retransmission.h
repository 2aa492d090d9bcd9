#pragma once
// Retransmission of lost video packets. webrtcbin answers a receiver's NACKs from a history of
// sent packets (an rtprtxsend element per video sender when the transceiver has "do-nack"), as
// RTX packets on an SSRC of their own. Its default history of 100 packets is a tenth of a second
// of a busy 1080p stream, shorter than a NACK's round trip on a real network: the layer keeps
// one second, at most 2048 packets. Internal to the WebRTC layer.
#include <gst/gst.h>

namespace velkor::webrtc {

constexpr unsigned kRetransmissionHistoryMs = 1000;
constexpr unsigned kRetransmissionHistoryPackets = 2048;

// Sets the history bounds on one retransmission element.
void configureRetransmissionHistory(GstElement* rtxSender);
// Configures every retransmission element that appears anywhere inside the pipeline.
void watchRetransmissionElements(GstElement* pipeline);

}  // namespace velkor::webrtc
