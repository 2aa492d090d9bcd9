// Two of our peer connections in one process, one offering and one answering, relayed through a
// private coturn on loopback with REST credentials. The browser side is covered by the Chromium
// tests (tests/e2e); these cover the offerer path, candidate holding, failures and closing.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/crypto.h"
#include "core/encoding.h"
#include "support/coturn_process.h"
#include "webrtc/peer_connection.h"

using namespace velkor;
using namespace velkor::webrtc;
using namespace std::chrono_literals;

namespace {

// Collects what the callbacks report, and waits for it.
struct Recorder {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<IceCandidate> candidates;
    std::vector<ConnectionState> states;
    std::vector<IceGatheringState> gathering;
    std::vector<std::string> errors;
    std::vector<MessageChannelPtr> channels;
    std::map<std::string, std::vector<ChannelMessage>> messages;
    std::map<std::string, int> opens, closes;

    template <class Pred>
    bool waitFor(Pred pred, std::chrono::milliseconds timeout = 20s) {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, timeout, pred);
    }
    template <class F>
    void update(F f) {
        {
            std::lock_guard lk(mu);
            f();
        }
        cv.notify_all();
    }
    // Inside a waitFor predicate (the lock is held there).
    int countLocked(ConnectionState s) const { return static_cast<int>(std::count(states.begin(), states.end(), s)); }
    int count(ConnectionState s) {
        std::lock_guard lk(mu);
        return countLocked(s);
    }

    void watchChannel(MessageChannel& ch) {
        std::string label = ch.label();
        ch.onOpen([this, label] { update([&] { ++opens[label]; }); });
        ch.onClose([this, label] { update([&] { ++closes[label]; }); });
        ch.onMessage([this, label](const ChannelMessage& m) { update([&] { messages[label].push_back(m); }); });
    }

    void attach(PeerConnection& pc) {
        pc.onLocalCandidate([this](const IceCandidate& c) { update([&] { candidates.push_back(c); }); });
        pc.onConnectionState([this](ConnectionState s) { update([&] { states.push_back(s); }); });
        pc.onGatheringState([this](IceGatheringState s) { update([&] { gathering.push_back(s); }); });
        pc.onError([this](const Error& e) { update([&] { errors.push_back(e.text()); }); });
        pc.onDataChannel([this](MessageChannelPtr ch) {
            watchChannel(*ch);
            update([&] { channels.push_back(ch); });
        });
    }
};

class PeerConnectionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        turn_ = new test::CoturnProcess("webrtc-test-secret");
        auto st = turn_->start();
        ASSERT_TRUE(st) << st.error().text();
    }
    static void TearDownTestSuite() {
        delete turn_;
        turn_ = nullptr;
    }

    static PeerConfig config(const std::string& id, bool brokenCredential = false) {
        std::string user = std::to_string(std::time(nullptr) + 3600) + ":" + id;
        std::string pass = base64Encode(hmacSha1(turn_->sharedSecret(), user));
        if (brokenCredential) pass = "wrong";
        PeerConfig c;
        c.iceServers = {IceServer{{"stun:127.0.0.1:" + std::to_string(turn_->port())}, "", ""},
                        IceServer{{turn_->turnUrl()}, user, pass}};
        c.relayOnly = true;
        c.localAddresses = {"127.0.0.1"};
        c.log = [](std::string_view) {};
        return c;
    }

    static std::unique_ptr<PeerConnection> make(const std::string& id, bool broken = false) {
        auto r = PeerConnection::create(config(id, broken));
        EXPECT_TRUE(r) << r.error().text();
        return r ? std::move(*r) : nullptr;
    }

    static test::CoturnProcess* turn_;
};
test::CoturnProcess* PeerConnectionTest::turn_ = nullptr;

std::span<const uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

TEST_F(PeerConnectionTest, OffererAndAnswererExchangeDataThroughTurn) {
    Recorder a, b;  // outlive the connections, whose callbacks write into them
    auto offerer = make("offerer");
    auto answerer = make("answerer");
    ASSERT_TRUE(offerer && answerer);
    a.attach(*offerer);
    b.attach(*answerer);
    auto control = offerer->createDataChannel("control", DataChannelInit{false, 0, -1, ""},
                                              [&](MessageChannel& ch) { a.watchChannel(ch); });
    auto file = offerer->createDataChannel("file", DataChannelInit{}, [&](MessageChannel& ch) { a.watchChannel(ch); });
    ASSERT_TRUE(control && file);

    auto offer = offerer->createOffer();
    ASSERT_TRUE(offer) << offer.error().text();
    EXPECT_EQ(offer->type, "offer");
    ASSERT_TRUE(offerer->setLocalDescription(*offer));
    ASSERT_TRUE(answerer->setRemoteDescription(*offer));
    auto answer = answerer->createAnswer();
    ASSERT_TRUE(answer) << answer.error().text();
    ASSERT_TRUE(answerer->setLocalDescription(*answer));
    ASSERT_TRUE(offerer->setRemoteDescription(*answer));
    ASSERT_TRUE(answerer->localDescription());
    EXPECT_EQ(answerer->localDescription()->type, "answer");
    EXPECT_EQ(answerer->remoteDescription()->type, "offer");

    // Candidates are held until released: gathering completes, nothing is delivered.
    ASSERT_TRUE(b.waitFor([&] { return !b.gathering.empty() && b.gathering.back() == IceGatheringState::Complete; }))
        << "answerer gathering states: " << b.gathering.size();
    ASSERT_TRUE(a.waitFor([&] { return !a.gathering.empty() && a.gathering.back() == IceGatheringState::Complete; }))
        << "offerer gathering states: " << a.gathering.size();
    EXPECT_TRUE(a.candidates.empty());
    EXPECT_TRUE(b.candidates.empty());
    offerer->releaseLocalCandidates();
    answerer->releaseLocalCandidates();
    ASSERT_TRUE(a.waitFor([&] { return !a.candidates.empty(); }));
    ASSERT_TRUE(b.waitFor([&] { return !b.candidates.empty(); }));
    for (auto* r : {&a, &b}) {
        std::lock_guard lk(r->mu);
        for (const auto& c : r->candidates) {
            EXPECT_NE(c.candidate.find(" typ relay"), std::string::npos) << c.candidate;
            EXPECT_FALSE(c.sdpMid.empty());
            EXPECT_FALSE(c.usernameFragment.empty());
        }
    }
    for (const auto& c : a.candidates) ASSERT_TRUE(answerer->addRemoteCandidate(c));
    for (const auto& c : b.candidates) ASSERT_TRUE(offerer->addRemoteCandidate(c));

    ASSERT_TRUE(a.waitFor([&] { return a.countLocked(ConnectionState::Connected) > 0; }, 30s));
    ASSERT_TRUE(b.waitFor([&] { return b.countLocked(ConnectionState::Connected) > 0; }, 30s));
    ASSERT_TRUE(b.waitFor([&] { return b.opens["control"] == 1 && b.opens["file"] == 1; }));
    ASSERT_TRUE(a.waitFor([&] { return a.opens["control"] == 1 && a.opens["file"] == 1; }));

    // Both ways, text and binary, on both channels.
    MessageChannelPtr bControl, bFile;
    {
        std::lock_guard lk(b.mu);
        for (auto& ch : b.channels) (ch->label() == "control" ? bControl : bFile) = ch;
    }
    ASSERT_TRUE(bControl && bFile);
    EXPECT_TRUE(bControl->isOpen());
    std::string big(16384, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    ASSERT_TRUE((*control)->sendText("ping"));
    ASSERT_TRUE((*file)->sendBinary(bytes(big)));
    ASSERT_TRUE(bControl->sendText("ünïcode"));
    ASSERT_TRUE(bFile->sendBinary(bytes(std::string("\0\1\2", 3))));
    ASSERT_TRUE(b.waitFor([&] { return b.messages["control"].size() == 1 && b.messages["file"].size() == 1; }));
    ASSERT_TRUE(a.waitFor([&] { return a.messages["control"].size() == 1 && a.messages["file"].size() == 1; }));
    EXPECT_FALSE(b.messages["control"][0].binary);
    EXPECT_EQ(b.messages["control"][0].data, "ping");
    EXPECT_TRUE(b.messages["file"][0].binary);
    EXPECT_EQ(b.messages["file"][0].data, big);
    EXPECT_EQ(a.messages["control"][0].data, "ünïcode");
    EXPECT_EQ(a.messages["file"][0].data, std::string("\0\1\2", 3));
    EXPECT_TRUE(b.waitFor([&] { return bFile->bufferedAmount() == 0; }));

    // Closing one side: its channels close at once on the other side, and it reports "closed" once.
    answerer->close();
    EXPECT_EQ(b.count(ConnectionState::Closed), 1);
    EXPECT_EQ(answerer->connectionState(), ConnectionState::Closed);
    EXPECT_TRUE(a.waitFor([&] { return a.closes["control"] == 1 && a.closes["file"] == 1; }, 5s));
    EXPECT_EQ(b.closes["control"], 1);
    EXPECT_FALSE(bControl->isOpen());
    EXPECT_FALSE(bControl->sendText("late"));
    answerer->close();  // a second close does nothing
    EXPECT_EQ(b.count(ConnectionState::Closed), 1);
}

TEST_F(PeerConnectionTest, RelayOnlyGatheringWithoutCandidateIsReported) {
    Recorder r;
    auto pc = make("broken", /*brokenCredential=*/true);
    ASSERT_TRUE(pc);
    r.attach(*pc);
    ASSERT_TRUE(pc->createDataChannel("control", {}, nullptr));
    auto offer = pc->createOffer();
    ASSERT_TRUE(offer);
    ASSERT_TRUE(pc->setLocalDescription(*offer));
    pc->releaseLocalCandidates();
    ASSERT_TRUE(r.waitFor([&] { return !r.errors.empty(); }, 30s));
    EXPECT_NE(r.errors[0].find("relay-only gathering ended without a candidate"), std::string::npos) << r.errors[0];
    EXPECT_TRUE(r.candidates.empty());
}

TEST_F(PeerConnectionTest, TracksDropBeforeNegotiationAndFailAfterClose) {
    auto pc = make("tracks");
    ASSERT_TRUE(pc);
    auto track = pc->addTrack(TrackSpec{"audio/opus", 48000, 2, "", "audio", "velkor"});
    ASSERT_TRUE(track) << track.error().text();
    EXPECT_EQ((*track)->payloadType(), -1);
    EXPECT_NE((*track)->ssrc(), 0u);
    std::vector<uint8_t> packet(40, 0);
    packet[0] = 0x80;
    EXPECT_TRUE((*track)->writeRtp(packet));
    EXPECT_EQ((*track)->packetsDropped(), 1u);
    EXPECT_FALSE((*track)->writeRtp(std::vector<uint8_t>(8, 0x80)));   // shorter than a header
    EXPECT_FALSE((*track)->writeRtp(std::vector<uint8_t>(40, 0x00)));  // not RTP version 2
    EXPECT_FALSE(pc->addTrack(TrackSpec{"video/H264", 0}));
    pc->close();
    EXPECT_FALSE((*track)->writeRtp(packet));
    EXPECT_FALSE(pc->addTrack(TrackSpec{"audio/opus", 48000, 2, "", "a2", "velkor"}));
    EXPECT_FALSE(pc->createDataChannel("x", {}, nullptr));
    auto offer = pc->createOffer();
    ASSERT_FALSE(offer);
    EXPECT_EQ(offer.error().text(), "create offer: connection closed");
    EXPECT_FALSE(pc->setRemoteDescription(SessionDescription{"offer", "v=0"}));
}

TEST_F(PeerConnectionTest, BadDescriptionsAndCandidatesAreRefused) {
    auto offerer = make("o");
    auto answerer = make("a");
    ASSERT_TRUE(offerer && answerer);
    // No remote description yet.
    auto early = answerer->addRemoteCandidate(IceCandidate{"candidate:1 1 UDP 1 127.0.0.1 5000 typ relay", "0", 0, ""});
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().text(), "add ice candidate: no remote description");

    struct Bad {
        SessionDescription desc;
        const char* error;
    } bad[] = {
        {{"bogus", "v=0\r\n"}, "set remote description: session description: unknown type \"bogus\""},
        {{"offer", ""}, "set remote description: session description: empty sdp"},
        {{"offer", "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"}, "set remote description: session description: sdp has no media"},
    };
    for (const auto& c : bad) {
        auto st = answerer->setRemoteDescription(c.desc);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().text(), c.error);
    }

    ASSERT_TRUE(offerer->createDataChannel("control", {}, nullptr));
    auto offer = offerer->createOffer();
    ASSERT_TRUE(offer);
    ASSERT_TRUE(answerer->setRemoteDescription(*offer));
    std::string ufrag;
    for (const auto& line : {std::string("a=ice-ufrag:")})
        if (auto p = offer->sdp.find(line); p != std::string::npos)
            ufrag = offer->sdp.substr(p + line.size(), offer->sdp.find_first_of("\r\n", p) - p - line.size());
    ASSERT_FALSE(ufrag.empty());
    const std::string line = "candidate:1 1 UDP 2015363327 127.0.0.1 50000 typ relay raddr 127.0.0.1 rport 40000";

    struct CandCase {
        IceCandidate c;
        bool ok;
    } cands[] = {
        {{line, "0", 0, ufrag}, true},
        {{"a=" + line, "", -1, ""}, true},  // "a=" prefix, bundled: first transport
        {{"", "0", 0, ""}, true},           // end of candidates
        {{line, "0", 0, "someoneelse"}, false},
        {{line, "nope", -1, ""}, false},
        {{line, "", 7, ""}, false},
        {{"not a candidate", "0", 0, ""}, false},
    };
    for (const auto& c : cands) EXPECT_EQ(answerer->addRemoteCandidate(c.c).ok(), c.ok) << c.c.candidate << " mid=" << c.c.sdpMid;
}

TEST_F(PeerConnectionTest, BadIceServersFailCreation) {
    PeerConfig c = config("x");
    c.iceServers.push_back(IceServer{{"turn:127.0.0.1:3478"}, "", ""});
    auto r = PeerConnection::create(c);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("turn needs a username and a credential"), std::string::npos) << r.error().text();
    c = config("x");
    c.localAddresses = {"not-an-address"};
    r = PeerConnection::create(c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "peer connection: ice local address \"not-an-address\": not an address");
}

namespace {

// Threads of this process whose name ends in ":ice" (the ICE agent's thread of each connection,
// "webrtcbinN:ice", cut to 15 characters by the kernel), and all threads.
struct ThreadCount {
    int ice = 0;
    int all = 0;
};
ThreadCount countThreads() {
    ThreadCount n;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(e.path() / "comm");
        std::string name;
        std::getline(in, name);
        ++n.all;
        if (name.find(":ic") != std::string::npos) ++n.ice;
    }
    return n;
}

long rssKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

}  // namespace

TEST_F(PeerConnectionTest, FinishedConnectionsLeaveNoThreadsBehind) {
    // One negotiated pair, opened and closed.
    auto session = [&](int i) {
        auto offerer = make("leak-o" + std::to_string(i));
        auto answerer = make("leak-a" + std::to_string(i));
        ASSERT_TRUE(offerer && answerer);
        ASSERT_TRUE(offerer->createDataChannel("control", {}, nullptr));
        auto offer = offerer->createOffer();
        ASSERT_TRUE(offer) << offer.error().text();
        ASSERT_TRUE(offerer->setLocalDescription(*offer));
        ASSERT_TRUE(answerer->setRemoteDescription(*offer));
        auto answer = answerer->createAnswer();
        ASSERT_TRUE(answer) << answer.error().text();
        ASSERT_TRUE(answerer->setLocalDescription(*answer));
        ASSERT_TRUE(offerer->setRemoteDescription(*answer));
        answerer->close();
        offerer->close();
    };
    session(0);  // the first one starts what lives for the whole process
    const ThreadCount before = countThreads();
    const long rssBefore = rssKiB();
    constexpr int kSessions = 30;
    for (int i = 1; i <= kSessions; ++i) session(i);
    ThreadCount after = countThreads();
    // The last pair's ICE thread ends a moment after its close returns (later under load); a
    // leak keeps one per pair for good.
    for (int i = 0; i < 50 && (after.all > before.all + 4 || after.ice > before.ice); ++i) {
        std::this_thread::sleep_for(100ms);
        after = countThreads();
    }
    const long rssAfter = rssKiB();
    std::printf("[ figures ] %d connection pairs: threads %d -> %d (ICE %d -> %d), RSS %ld -> %ld KiB\n", kSessions,
                before.all, after.all, before.ice, after.ice, rssBefore, rssAfter);
    EXPECT_LE(after.ice, before.ice);
    EXPECT_LE(after.all, before.all + 4);
}
