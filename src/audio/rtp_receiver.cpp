/*
 * Copies each received RTP datagram into the sink, waking at least once a second so that a stop or
 * the producer's reported end can finish the loop. After a stop, every failure path returns
 * success. Datagrams whose RTP header does not parse are dropped without an error.
 */
#include "audio/rtp_receiver.h"

#include <array>
#include <chrono>

#include "core/rtp_header.h"

namespace velkor::audio {

Status receiveRtp(std::stop_token stop, LoopbackUdpSocket& socket, RtpSink& sink, OneSlotQueue<Status>& producer) {
    std::array<uint8_t, 1500> buf;
    for (;;) {
        if (stop.stop_requested()) return {};
        auto got = socket.receive(buf, std::chrono::seconds(1));
        if (!got) {
            if (stop.stop_requested()) return {};
            return got.error();
        }
        switch (got->outcome) {
            case LoopbackUdpSocket::Outcome::closed:
                if (stop.stop_requested()) return {};
                return Error("udp read: socket closed");
            case LoopbackUdpSocket::Outcome::timeout: {
                // The producer's result is checked only on a read timeout. While datagrams keep
                // arriving, receiving goes on even after the producer has reported.
                auto done = producer.tryTake();
                if (!done) continue;
                if (!done->ok() && !stop.stop_requested()) return *done;
                return {};
            }
            case LoopbackUdpSocket::Outcome::datagram: {
                std::span<const uint8_t> packet(buf.data(), got->size);
                if (!parseRtpHeader(packet)) continue;
                Status w = sink.writeRtp(packet);
                if (!w.ok()) {
                    if (stop.stop_requested()) return {};
                    return w;
                }
                break;
            }
        }
    }
}

}  // namespace velkor::audio
