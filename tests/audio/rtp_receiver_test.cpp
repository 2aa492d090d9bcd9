/*
 * Tests the RTP side of the audio path: parseRtpHeader on hand-built packets, receiveRtp reading
 * from a LoopbackUdpSocket fed by a plain UDP sender, and the socket's close() waking a blocked
 * read. The Receiver struct bundles a bound socket, a recording sink, a producer status slot and a
 * stop source. Each case sets those before start(), which runs receiveRtp on its own thread and
 * closes the socket when a stop is requested. The future returned by start() carries the final
 * Status.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <future>
#include <thread>

#include "audio/loopback_udp.h"
#include "core/rtp_header.h"
#include "audio/rtp_receiver.h"
#include "test_util.h"

namespace velkor::audio {
namespace {

// Builds a 12-byte fixed header whose only varying field is the sequence, stored big-endian in
// bytes 2 and 3, followed by `extra` as the payload; the Parsing test pins down what the fixed
// bytes read back as.
std::vector<uint8_t> rtp(uint16_t seq, const std::vector<uint8_t>& extra = {}) {
    std::vector<uint8_t> p(12 + extra.size());
    const uint8_t head[12] = {0x80, 0xEF, uint8_t(seq >> 8), uint8_t(seq), 0, 0, 0x03, 0xC0, 1, 2, 3, 4};
    for (size_t i = 0; i < 12; ++i) p[i] = head[i];
    for (size_t i = 0; i < extra.size(); ++i) p[12 + i] = extra[i];
    return p;
}

TEST(AudioRtpHeader, Parsing) {
    auto h = parseRtpHeader(rtp(0x1234, {0xAA, 0xBB}));
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->payloadType, 111);
    EXPECT_TRUE(h->marker);
    EXPECT_EQ(h->sequence, 0x1234);
    EXPECT_EQ(h->timestamp, 960u);
    EXPECT_EQ(h->ssrc, 0x01020304u);
    EXPECT_EQ(h->payloadOffset, 12u);
    EXPECT_EQ(h->payloadSize, 2u);

    struct Case {
        const char* name;
        std::vector<uint8_t> packet;
        bool ok;
        size_t offset, size;
    };
    // The first byte holds the RTP version (top two bits), the padding bit, the extension bit and
    // the CSRC count. For example, 0x81 is version 2 with one CSRC, so the payload starts 4 bytes
    // later, at 16.
    auto with0 = [](uint8_t b0, std::vector<uint8_t> extra) {
        auto p = rtp(1, std::move(extra));
        p[0] = b0;
        return p;
    };
    // Extension example: 0x90 sets the extension bit, and that header's length field 0,1 asks for
    // one more 32-bit word, so the payload starts at 12 + 4 + 4 = 20. Padding example: the last
    // byte gives the padding length, so in {7, 7, 0, 2} only 2 payload bytes remain, while 0 or a
    // count larger than the payload is rejected.
    const Case cases[] = {
        {"too short", {0x80, 0x6F, 0, 1, 0, 0, 0, 0, 0, 0, 0}, false, 0, 0},
        {"version 1", with0(0x40, {1}), false, 0, 0},
        {"version 0 (STUN-like)", with0(0x00, {1}), false, 0, 0},
        {"one csrc", with0(0x81, {9, 9, 9, 9, 7}), true, 16, 1},
        {"csrc beyond the end", with0(0x82, {9, 9, 9, 9}), false, 0, 0},
        {"extension", with0(0x90, {0xBE, 0xDE, 0, 1, 1, 2, 3, 4, 7, 7}), true, 20, 2},
        {"extension beyond the end", with0(0x90, {0xBE, 0xDE, 0, 2, 1, 2, 3, 4}), false, 0, 0},
        {"padding", with0(0xA0, {7, 7, 0, 2}), true, 12, 2},
        {"padding zero", with0(0xA0, {7, 0}), false, 0, 0},
        {"padding beyond the payload", with0(0xA0, {7, 3}), false, 0, 0},
        {"empty payload", rtp(1), true, 12, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = parseRtpHeader(c.packet);
        ASSERT_EQ(got.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(got->payloadOffset, c.offset);
            EXPECT_EQ(got->payloadSize, c.size);
        }
    }
}

class UdpSender {
public:
    explicit UdpSender(uint16_t port) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        addr_.sin_family = AF_INET;
        addr_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr_.sin_port = htons(port);
    }
    ~UdpSender() { ::close(fd_); }
    void send(const std::vector<uint8_t>& d) {
        ::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&addr_), sizeof addr_);
    }

private:
    int fd_;
    sockaddr_in addr_{};
};

struct Receiver {
    std::unique_ptr<LoopbackUdpSocket> socket;
    test::RecordingSink sink;
    OneSlotQueue<Status> producer;
    std::stop_source stop;
    std::future<Status> result;

    // The socket is bound on construction, so its port is known before start() and a sender can
    // aim at it.
    Receiver() {
        auto s = LoopbackUdpSocket::bind();
        EXPECT_TRUE(s.ok());
        socket = std::move(*s);
    }
    void start() {
        result = std::async(std::launch::async, [this] {
            // std::stop_callback runs at once if a stop was already requested, so a case that
            // stops before start() has its socket closed before receiveRtp even reads.
            std::stop_callback closer(stop.get_token(), [this] { socket->close(); });
            return receiveRtp(stop.get_token(), *socket, sink, producer);
        });
    }
    // Answers false if the receiver is still running after `s`; the future stays valid, so get()
    // can still be called later.
    bool endsWithin(std::chrono::seconds s) { return result.wait_for(s) == std::future_status::ready; }
};

TEST(AudioRtpReceiver, ForwardsRtpUnchangedAndSkipsOtherDatagrams) {
    Receiver r;
    EXPECT_NE(r.socket->port(), 0);
    r.start();
    UdpSender tx(r.socket->port());
    const auto a = rtp(1, {1, 2, 3});
    const auto b = rtp(2, std::vector<uint8_t>(1400, 0x55));
    // Neither this datagram nor the 13-byte text below carries RTP version 2, so both must be
    // dropped, and only `a` and `b` reach the sink.
    tx.send({0x00, 0x01, 0x00, 0x00});  // not RTP
    tx.send(a);
    tx.send({'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'});
    tx.send(b);
    // Both RTP packets must arrive before the stop is requested; the comparison below then checks
    // their order and their exact bytes, including the 1400-byte payload.
    ASSERT_TRUE(r.sink.waitFor(2, std::chrono::seconds(10)));
    r.stop.request_stop();
    ASSERT_TRUE(r.endsWithin(std::chrono::seconds(5)));
    EXPECT_TRUE(r.result.get().ok());
    EXPECT_EQ(r.sink.packets(), (std::vector<std::vector<uint8_t>>{a, b}));
}

TEST(AudioRtpReceiver, EndConditions) {
    struct Case {
        const char* name;
        std::optional<Status> producer;  // reported before the start
        bool refuse;                     // the sink refuses the first packet
        bool stop;                       // stop requested while reading
        std::string want;                // "" = success
    };
    // In the last case a requested stop wins over the producer's failure, and the result is
    // success.
    const Case cases[] = {
        {"producer failed", Status(Error("ffmpeg: exit status 1")), false, false, "ffmpeg: exit status 1"},
        {"producer ended cleanly", Status(), false, false, ""},
        {"sink refuses", std::nullopt, true, false, "track closed"},
        {"stopped while reading", std::nullopt, false, true, ""},
        {"stopped after a producer failure", Status(Error("ffmpeg: exit status 1")), false, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Receiver r;
        // The producer's status is stored before receiving starts, so receiveRtp finds it already
        // waiting.
        if (c.producer) r.producer.put(*c.producer);
        // With a limit of 0 the first writeRtp is refused with "track closed", which receiveRtp
        // must return as its result.
        if (c.refuse) r.sink.refuseAfter(0);
        if (c.stop) r.stop.request_stop();
        r.start();
        // The temporary sender sends one packet and is destroyed at the end of the statement; that
        // single packet is enough to trigger the refusal.
        if (c.refuse) UdpSender(r.socket->port()).send(rtp(7));
        // One read deadline (1 s) is the longest any of these may take; allow for a loaded machine.
        ASSERT_TRUE(r.endsWithin(std::chrono::seconds(10)));
        Status s = r.result.get();
        EXPECT_EQ(s.ok() ? std::string() : s.error().text(), c.want);
    }
}

TEST(AudioRtpReceiver, CloseWakesAWaitingRead) {
    auto s = LoopbackUdpSocket::bind();
    ASSERT_TRUE(s.ok());
    LoopbackUdpSocket& sock = **s;
    std::array<uint8_t, 1500> buf;
    // A read with a deadline far beyond the test's own wait: only close() can end it.
    auto read = std::async(std::launch::async, [&] { return sock.receive(buf, std::chrono::minutes(10)); });
    // The pause gives the read time to start waiting before close(), though nothing forces that
    // order.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sock.close();
    ASSERT_EQ(read.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto got = read.get();
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->outcome, LoopbackUdpSocket::Outcome::closed);
    // And every later read answers the same at once.
    auto again = sock.receive(buf, std::chrono::minutes(10));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->outcome, LoopbackUdpSocket::Outcome::closed);
}

}  // namespace
}  // namespace velkor::audio
