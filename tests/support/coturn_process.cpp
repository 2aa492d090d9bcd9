/*
 * Runs a private coturn through the project's launcher for tests. start picks a port free for both
 * TCP and UDP and writes the shared secret to a file in the private folder. It passes the folder,
 * port, relay range and realm to the launcher, then polls a plain TCP connect until the server
 * accepts or the child exits. Unlike the broker, each start picks a new port.
 */
#include "support/coturn_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "core/fs.h"
#include "support/free_port.h"

namespace velkor::test {
namespace {

// A successful connect is the only readiness signal; the socket is closed right away.
bool tcpConnects(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

CoturnProcess::CoturnProcess(std::string sharedSecret, std::string realm)
    : secret_(std::move(sharedSecret)), realm_(std::move(realm)) {}

CoturnProcess::~CoturnProcess() { stop(); }

bool CoturnProcess::available() { return !lookPath("turnserver").empty(); }

std::string CoturnProcess::turnUrl() const { return "turn:127.0.0.1:" + std::to_string(port_) + "?transport=udp"; }

std::string CoturnProcess::log() const {
    auto text = readFile(dir_.path() / "turn" / "turnserver.log");
    return text.ok() ? text.value() : std::string();
}

Status CoturnProcess::start() {
    if (child_.running()) return Error("coturn start: already running");
    if (lookPath("turnserver").empty()) return Error("coturn start: turnserver is not installed");
    // TURN listens on both protocols on this one port, hence the combined check.
    port_ = freeTcpUdpPort();
    // Relay ports: a small range next to nothing in particular; coturn picks free ones inside it.
    const int relayMin = 49152 + (port_ % 8000);
    // The project's launcher writes the secret into coturn's configuration file (never onto a
    // command line) and execs turnserver.
    const auto secretFile = dir_.path() / "turn-secret";
    if (auto w = writeFileAtomic(secretFile, secret_); !w) return wrap("coturn start", w.error());
    // The relay range is 200 ports from relayMin: port 50000 gives 50000 % 8000 = 2000, so relays
    // run from 51152 to 51351; over all ports the range stays within 49152 to 57350.
    std::vector<std::string> argv{VELKOR_COTURN_LAUNCHER,
                                  "--dir",
                                  (dir_.path() / "turn").string(),
                                  "--secret-file",
                                  secretFile.string(),
                                  "--listen",
                                  "127.0.0.1",
                                  "--port",
                                  std::to_string(port_),
                                  "--min-port",
                                  std::to_string(relayMin),
                                  "--max-port",
                                  std::to_string(relayMin + 199),
                                  "--realm",
                                  realm_};
    auto child = ChildProcess::start(argv);
    if (!child) return wrap("coturn start", child.error());
    child_ = std::move(child.value());

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        if (tcpConnects(port_)) return {};
        // Early exits carry coturn's log in the error, since its own messages explain a failed
        // start.
        if (auto exited = child_.waitFor(std::chrono::milliseconds(50))) {
            return Error("coturn start: exited early (" + exited->describe() + "): " + log());
        }
    }
    // After the deadline the child is stopped so a silent turnserver is not left running.
    child_.stop(std::chrono::seconds(1));
    return Error("coturn start: not listening within 15 s: " + log());
}

void CoturnProcess::stop() {
    if (child_.running()) child_.stop(std::chrono::seconds(3));
}

}  // namespace velkor::test
