#pragma once
// A local media track fed with finished RTP packets. Each packet gets the payload type that the
// negotiation chose and the track's own SSRC before it is sent (producers such as FFmpeg write
// their own numbers). Packets written before the negotiation has bound the track are dropped,
// so a producer may start early; packets written after the connection was closed fail.
// keyFrameRequests() counts the receiver's PLI and FIR messages for this track.
#include <cstdint>

#include "core/rtp_sink.h"
#include "webrtc/types.h"

namespace velkor::webrtc {

class LocalTrack : public RtpSink {
public:
    virtual const TrackSpec& spec() const = 0;
    virtual uint32_t ssrc() const = 0;
    // The negotiated payload type, -1 while the track is not bound (before the answer, or when
    // the peer rejected this kind of media).
    virtual int payloadType() const = 0;
    virtual uint64_t packetsSent() const = 0;     // handed to the stack
    virtual uint64_t packetsDropped() const = 0;  // written while not bound
};

}  // namespace velkor::webrtc
