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
    auto text = readFile(dir_.path() / "turn.log");
    return text.ok() ? text.value() : std::string();
}

Status CoturnProcess::start() {
    if (child_.running()) return Error("coturn start: already running");
    if (lookPath("turnserver").empty()) return Error("coturn start: turnserver is not installed");
    port_ = freeTcpUdpPort();
    // Relay ports: a small range next to nothing in particular; coturn picks free ones inside it.
    const int relayMin = 49152 + (port_ % 8000);
    std::vector<std::string> argv{
        "turnserver", "-n",  // -n: no configuration file
        "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1", "--listening-port=" + std::to_string(port_),
        "--min-port=" + std::to_string(relayMin), "--max-port=" + std::to_string(relayMin + 199),
        "--use-auth-secret", "--static-auth-secret=" + secret_, "--realm=" + realm_,
        "--allow-loopback-peers", "--no-tls", "--no-dtls", "--no-cli", "--no-rfc5780",
        "--db=" + (dir_.path() / "turndb").string(), "--pidfile=" + (dir_.path() / "turn.pid").string(),
        "--log-file=" + (dir_.path() / "turn.log").string(), "--simple-log", "--no-stdout-log"};
    auto child = ChildProcess::start(argv);
    if (!child) return wrap("coturn start", child.error());
    child_ = std::move(child.value());

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        if (tcpConnects(port_)) return {};
        if (auto exited = child_.waitFor(std::chrono::milliseconds(50))) {
            return Error("coturn start: exited early (" + exited->describe() + "): " + log());
        }
    }
    child_.stop(std::chrono::seconds(1));
    return Error("coturn start: not listening within 15 s: " + log());
}

void CoturnProcess::stop() {
    if (child_.running()) child_.stop(std::chrono::seconds(3));
}

}  // namespace velkor::test
