#pragma once
// The receiving side shared by both audio paths: datagrams from FFmpeg's RTP output on the
// loopback socket go, unchanged, to the sink; the producer (capture + FFmpeg, or FFmpeg alone)
// reports its end once through a one-slot queue.
#include <stop_token>

#include "audio/loopback_udp.h"
#include "core/cancel.h"
#include "core/error.h"
#include "core/rtp_sink.h"

namespace velkor::audio {

// Runs until one of:
// - `stop` is requested: success (also when that closed the socket mid-read);
// - a 1 s read deadline passes and the producer has reported: its error unless stopped, else success;
// - the socket fails: that error;
// - the sink refuses a packet: that error.
// Datagrams that are not RTP are skipped.
Status receiveRtp(std::stop_token stop, LoopbackUdpSocket& socket, RtpSink& sink, OneSlotQueue<Status>& producer);

}  // namespace velkor::audio
