// Large mailboxes and clients that read slowly or not at all: answers are bounded in bytes, the
// `after` cursor fetches the rest, and readers that stop reading neither hold the broker's
// memory nor keep others waiting.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "broker_api.h"

namespace velkor::test {
namespace {

constexpr size_t kPayloadBytes = 700 * 1024;
constexpr int kSignals = 10;
constexpr size_t kPageBytes = 4 << 20;

// A payload with every kind of character the answer must escape, padded to `size` bytes.
std::string payloadNumber(int i, size_t size) {
    std::string p = "{\"n\":" + std::to_string(i) + ",\"text\":\"quote \\\" backslash \\\\ tab\\t nl\\n ü €\"}";
    p += std::string(1, '\x01') + "\"\\\n";
    p.resize(size, static_cast<char>('a' + i));
    return p;
}

long rssKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// A connection that sends one request and then reads nothing.
class SilentReader {
public:
    SilentReader(int port, const std::string& request) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int small = 4096;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                     ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    }
    ~SilentReader() { ::close(fd_); }
    SilentReader(const SilentReader&) = delete;
    SilentReader& operator=(const SilentReader&) = delete;

    bool connected() const { return connected_; }
    struct Drained {
        size_t bytes = 0;
        bool closed = false;  // by the broker, within the time allowed
    };
    // Reads what is there until the broker closes the connection or `limit` passes.
    Drained drain(std::chrono::milliseconds limit) {
        Drained d;
        auto deadline = std::chrono::steady_clock::now() + limit;
        char buf[65536];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                d.closed = true;
                return d;
            }
            d.bytes += static_cast<size_t>(n);
        }
        return d;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

class SlowClientsTest : public SharedBrokerTest<SlowClientsTest> {
public:
    static BrokerOptions brokerOptions() { return unlimitedBroker({"--write-timeout", "2"}); }

protected:
    void SetUp() override {
        static int n = 0;
        const std::string base = "slow-" + std::to_string(++n);
        agent = api().registerClient("agent", base + "-a:agent");
        viewer = api().registerClient("viewer", base + "-v:viewer");
        sid = api().createSession(viewer, agent.id);
        for (int i = 0; i < kSignals; ++i) {
            auto r = api().postSignal(sid, creds(viewer), "offer", payloadNumber(i, kPayloadBytes));
            ASSERT_EQ(r.status, 200) << r.body;
        }
    }

    Identity agent, viewer;
    std::string sid;
};

TEST_F(SlowClientsTest, PagesAreBoundedInBytesAndTheCursorFetchesTheRest) {
    std::vector<nlohmann::json> all;
    int64_t after = 0;
    int pages = 0;
    for (;;) {
        auto r = api().getSignals(sid, creds(agent), "after=" + std::to_string(after) + "&limit=50");
        ASSERT_EQ(r.status, 200) << r.body.substr(0, 200);
        auto page = r.json()["signals"];
        if (page.empty()) break;
        ++pages;
        size_t bytes = 0;
        for (const auto& s : page) bytes += s["payload"].get<std::string>().size();
        EXPECT_LE(bytes, kPageBytes);
        for (const auto& s : page) {
            all.push_back(s);
            after = s["id"].get<int64_t>();
        }
        ASSERT_LT(pages, 20);
    }
    EXPECT_GE(pages, 2);
    ASSERT_EQ(all.size(), static_cast<size_t>(kSignals));
    for (int i = 0; i < kSignals; ++i) {
        EXPECT_EQ(all[static_cast<size_t>(i)]["payload"], payloadNumber(i, kPayloadBytes)) << i;
        EXPECT_EQ(all[static_cast<size_t>(i)]["session_id"], sid);
        EXPECT_EQ(all[static_cast<size_t>(i)]["sender_role"], "viewer");
    }
}

TEST_F(SlowClientsTest, ReadersThatStopReadingHoldNoMemoryAndAreDroppedAfterTheWriteTimeout) {
    const long before = rssKiB(broker_->pid());
    const std::string request = "GET /api/v1/sessions/" + sid + "/signals?limit=50 HTTP/1.1\r\nHost: x\r\n" +
                                "X-Client-ID: " + agent.id + "\r\nX-Client-Secret: " + agent.secret + "\r\n\r\n";
    std::vector<std::unique_ptr<SilentReader>> readers;
    for (int i = 0; i < 60; ++i) {
        readers.push_back(std::make_unique<SilentReader>(broker_->port(), request));
        ASSERT_TRUE(readers.back()->connected());
    }

    // Others are served while the readers hold their connections (the figure is the slowest of
    // five health checks within the first second).
    double worstMs = 0;
    for (int i = 0; i < 5; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto health = httpGet(broker_->baseUrl() + "/healthz", {}, 10000);
        worstMs = std::max(worstMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        EXPECT_EQ(health.status, 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const long during = rssKiB(broker_->pid());
    std::printf("[ figures ] 60 silent readers of a %d x %zu KiB mailbox: /healthz at most %.1f ms, broker RSS %ld -> %ld KiB\n",
                kSignals, kPayloadBytes / 1024, worstMs, before, during);
    // Holding every answer would take about 4 MiB per reader (240 MiB).
    EXPECT_LT(during - before, 100 * 1024);

    // The write timeout (2 s here) closes every reader whose answer did not fit into the
    // sockets' buffers; none stays connected without having been sent its whole answer.
    const size_t firstPage = kPageBytes / kPayloadBytes * kPayloadBytes;
    int dropped = 0;
    for (auto& r : readers) {
        auto d = r->drain(std::chrono::seconds(8));
        if (d.closed && d.bytes < firstPage) ++dropped;
        EXPECT_TRUE(d.closed || d.bytes >= firstPage) << "a reader stayed connected after " << d.bytes << " bytes";
    }
    std::printf("[ figures ] %d of 60 silent readers dropped by the write timeout\n", dropped);
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(httpGet(broker_->baseUrl() + "/healthz").status, 200);
}

}  // namespace
}  // namespace velkor::test
