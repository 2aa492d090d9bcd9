/*
 * Finds loopback ports by binding to port 0 so the kernel picks one, reading the choice with
 * getsockname and closing the socket again. A combined pick takes a TCP port and keeps it only if
 * UDP can bind the same number.
 */
#include "support/free_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace velkor::test {
namespace {

// Binds a socket of `type` to 127.0.0.1:port (0 = any) and answers the bound port, or 0.
int bindLoopback(int type, int port) {
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    int bound = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        socklen_t len = sizeof addr;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) bound = ntohs(addr.sin_port);
    }
    ::close(fd);
    return bound;
}

}  // namespace

int freeTcpPort() {
    int port = bindLoopback(SOCK_STREAM, 0);
    if (port == 0) throw std::runtime_error("freeTcpPort: no free loopback port");
    return port;
}

int freeTcpUdpPort() {
    for (int attempt = 0; attempt < 200; ++attempt) {
        int port = bindLoopback(SOCK_STREAM, 0);
        // A UDP bind to that exact port answers the same number only when it is free; after 200
        // failed tries an exception is thrown.
        if (port != 0 && bindLoopback(SOCK_DGRAM, port) == port) return port;
    }
    throw std::runtime_error("freeTcpUdpPort: no port free for both TCP and UDP");
}

}  // namespace velkor::test
