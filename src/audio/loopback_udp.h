#pragma once
// A UDP socket bound to 127.0.0.1 on a port the system chooses, read with a deadline and
// closable from another thread (close() wakes a waiting receive at once).
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

#include "core/error.h"
#include "core/unique_fd.h"

namespace velkor::audio {

class LoopbackUdpSocket {
public:
    enum class Outcome { datagram, timeout, closed };
    struct Received {
        Outcome outcome = Outcome::timeout;
        size_t size = 0;  // datagram bytes (truncated to the buffer)
    };

    static Result<std::unique_ptr<LoopbackUdpSocket>> bind();
    LoopbackUdpSocket(const LoopbackUdpSocket&) = delete;
    LoopbackUdpSocket& operator=(const LoopbackUdpSocket&) = delete;

    uint16_t port() const { return port_; }
    // Waits up to `deadline` for one datagram.
    Result<Received> receive(std::span<uint8_t> buffer, std::chrono::milliseconds deadline);
    // Safe from any thread; every receive from now on answers `closed`.
    void close();

private:
    LoopbackUdpSocket(UniqueFd fd, UniqueFd wakeFd, uint16_t port)
        : fd_(std::move(fd)), wake_(std::move(wakeFd)), port_(port) {}
    UniqueFd fd_;
    UniqueFd wake_;  // eventfd signalled by close()
    uint16_t port_;
};

}  // namespace velkor::audio
