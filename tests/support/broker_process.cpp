/*
 * Runs the broker executable as a child process for tests and reports whether it became healthy.
 * start builds the argument list from the options, a port picked once, the private folder and, for
 * PostgreSQL runs, a database from testDatabase. It then polls GET /healthz with loopbackGetStatus
 * while watching for an early exit. port_ and database_ survive stop and kill, so a later start
 * reuses the same port, data folder and database.
 */
#include "support/broker_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/fs.h"
#include "support/free_port.h"
#include "support/postgres_process.h"

namespace velkor::test {
namespace {

// One plain GET on loopback; answers the status code or 0 when there is no usable answer.
int loopbackGetStatus(int port, const std::string& path) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    // Two-second send and receive timeouts keep a hung broker from blocking the poll loop in
    // start.
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    int status = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
            char buf[64] = {};
            // One read is enough because only the status line matters, and the last byte stays
            // zero. For "HTTP/1.1 200 OK" the code starts at index 9, and n of at least 12
            // guarantees its three digits arrived, so atoi gives 200.
            ssize_t n = ::recv(fd, buf, sizeof buf - 1, 0);
            // "HTTP/1.1 200 OK"
            if (n >= 12 && std::string_view(buf, 5) == "HTTP/") status = std::atoi(buf + 9);
        }
    }
    ::close(fd);
    return status;
}

// The database for a broker when the tests run against PostgreSQL: a new one on the shared
// cluster the first time, the same one after a restart; empty for SQLite.
Result<std::string> testDatabase(const std::vector<std::string>& extraArgs, const std::string& current) {
    const char* env = std::getenv("VELKOR_TEST_BROKER_DATABASE");
    if (env == nullptr || std::string_view(env) != "postgres") return std::string();
    for (const auto& a : extraArgs) {
        // A caller that names its own database keeps it, and no PostgreSQL database is made.
        if (a == "--database" || a.starts_with("--database=")) return std::string();
    }
    // A restart passes the database of the earlier start and gets it back unchanged.
    if (!current.empty()) return current;
    auto pg = sharedPostgres();
    if (!pg) return pg.error();
    // The counter keeps names broker1, broker2 and so on distinct within this process on the
    // shared cluster.
    static int counter = 0;
    return (*pg)->createDatabase("broker" + std::to_string(++counter));
}

}  // namespace

BrokerProcess::BrokerProcess(BrokerOptions options) : options_(std::move(options)) {}

BrokerProcess::~BrokerProcess() { stop(); }

std::string BrokerProcess::executable() {
    if (const char* env = std::getenv("VELKOR_BROKER_BIN"); env != nullptr && *env != '\0') return env;
    return VELKOR_BROKER_EXE;
}

std::filesystem::path BrokerProcess::dataDir() const { return dir_.path() / "data"; }

std::string BrokerProcess::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string BrokerProcess::accessLog() const {
    auto text = readFile(dir_.path() / "access.log");
    return text.ok() ? text.value() : std::string();
}

Status BrokerProcess::start() {
    if (child_.running()) return Error("broker start: already running");
    // The port is picked only on the first start, so a restart listens where baseUrl already
    // pointed.
    if (port_ == 0) port_ = freeTcpPort();
    // args_ is rebuilt on each start, so options and database are applied again in the same order.
    args_ = {"--listen", "127.0.0.1:" + std::to_string(port_), "--data", dataDir().string(),
             "--access-log", (dir_.path() / "access.log").string()};
    if (!options_.turnSecret.empty()) {
        auto secretFile = dir_.path() / "turn-secret";
        if (auto st = writeFileAtomic(secretFile, options_.turnSecret + "\n", 0600); !st) return wrap("broker start", st.error());
        args_.insert(args_.end(), {"--turn-secret-file", secretFile.string()});
    }
    for (const auto& url : options_.turnUrls) args_.insert(args_.end(), {"--turn-url", url});
    args_.insert(args_.end(), options_.extraArgs.begin(), options_.extraArgs.end());
    if (auto db = testDatabase(options_.extraArgs, database_); !db) {
        return wrap("broker start", db.error());
    } else if (!db->empty()) {
        database_ = db.value();
        args_.insert(args_.end(), {"--database", database_});
    }

    std::vector<std::string> argv{executable()};
    argv.insert(argv.end(), args_.begin(), args_.end());
    auto child = ChildProcess::start(argv);
    if (!child) return wrap("broker start", child.error());
    child_ = std::move(child.value());

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (loopbackGetStatus(port_, "/healthz") == 200) return {};
        // The 50 ms wait doubles as the pause between health polls and catches a broker that died
        // while starting.
        if (auto exited = child_.waitFor(std::chrono::milliseconds(50))) {
            return Error("broker start: exited early (" + exited->describe() + ")");
        }
    }
    // On timeout the child is stopped so a half-started broker does not outlive the error.
    child_.stop(std::chrono::seconds(1));
    return Error("broker start: /healthz did not answer 200 within 20 s");
}

void BrokerProcess::stop() {
    if (child_.running()) child_.stop(std::chrono::seconds(5));
}

void BrokerProcess::kill() {
    // After the kill it waits for the process to end, so running() is false once kill returns.
    if (!child_.running()) return;
    child_.kill();
    child_.wait();
}

}  // namespace velkor::test
