#include "audio/loopback_udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velkor::audio {
namespace {

Error sysError(const char* what) { return Error(std::string(what) + ": " + std::strerror(errno)); }

}  // namespace

Result<std::unique_ptr<LoopbackUdpSocket>> LoopbackUdpSocket::bind() {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return sysError("udp socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname reads back the chosen one in network
    // byte order, converted with ntohs below.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return sysError("udp bind 127.0.0.1");
    }
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.valid()) return sysError("eventfd");
    return std::unique_ptr<LoopbackUdpSocket>(new LoopbackUdpSocket(std::move(fd), std::move(wake), ntohs(addr.sin_port)));
}

void LoopbackUdpSocket::close() {
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
}

Result<LoopbackUdpSocket::Received> LoopbackUdpSocket::receive(std::span<uint8_t> buffer,
                                                                std::chrono::milliseconds deadline) {
    // One absolute end time means retries after EINTR or a vanished readiness wait only for what
    // is left: 100 ms asked and 40 ms spent leaves 60 ms for the next poll.
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {fd_.get(), POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // A deadline already passed gives a timeout of 0, a non-blocking check, never a negative
        // (endless) wait.
        const int r = ::poll(fds, 2, static_cast<int>(std::max<int64_t>(0, left.count())));
        if (r < 0) {
            if (errno == EINTR) continue;
            return sysError("udp poll");
        }
        // The wake descriptor is checked first, so close wins even when a datagram is waiting too.
        if (fds[0].revents != 0) return Received{Outcome::closed, 0};
        if (r == 0) return Received{Outcome::timeout, 0};
        // MSG_DONTWAIT makes a readiness that vanished before recv answer EAGAIN and loop, instead
        // of blocking past the deadline or past close; a datagram larger than the buffer is cut to
        // its size.
        const ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n >= 0) return Received{Outcome::datagram, static_cast<size_t>(n)};
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        // A previous datagram to an unreachable port can leave ECONNREFUSED pending; not ours.
        if (errno == ECONNREFUSED) continue;
        return sysError("udp read");
    }
}

}  // namespace velkor::audio
