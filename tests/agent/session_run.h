/*
 * Drives one answerer session against the fakes. start() builds the media ports, installs a peer
 * factory that keeps the FakePeer it creates, and runs runAnswererSession on an async task; stop()
 * cancels by session id and collects the resulting Status. Log lines and statuses arrive from
 * session threads into vectors guarded by logMu, and the peer pointer is guarded by peerMu. Set
 * opts and tuneMedia before start(). openControl, waitPeer and peerEvents need start() first,
 * because they wait for the factory to run. Call stop() once, since a future gives its result only
 * once.
 */
#pragma once
// One agent session run against the fakes of session_fakes.h, on a thread of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <stdexcept>
#include <thread>

#include "agent/session_cancel.h"
#include "core/memory_channel.h"
#include "session_fakes.h"

namespace velkor::testing {

using namespace std::chrono;
using nlohmann::json;

// Runs one session against the fakes on a thread of its own.
struct SessionRun {
    std::shared_ptr<FakeBroker> broker = std::make_shared<FakeBroker>();
    FakeMedia media;
    std::shared_ptr<FakePeer> peer;
    std::mutex peerMu;
    std::vector<std::string> statuses;
    std::mutex logMu;
    std::vector<std::string> logs;
    // Read on the session thread when the task begins, so changes made after start() race with the
    // session.
    AnswererOptions opts;
    std::future<Status> result;

    explicit SessionRun(std::string sid = "sess-1") {
        opts.sid = sid;
        opts.agentID = "123456";
        opts.stunUrl = "stun:127.0.0.1:3478";
        opts.idlePollPause = milliseconds(5);
        opts.h264RetryPause = milliseconds(10);
        opts.h264Watchdog = milliseconds(400);
        // Both sinks are called from session threads. Statuses share logMu with logs, and the
        // Error pointer is ignored.
        opts.logf = [this](std::string_view l) {
            std::lock_guard lk(logMu);
            logs.emplace_back(l);
        };
        opts.statusf = [this](std::string_view s, const Error*) {
            std::lock_guard lk(logMu);
            statuses.emplace_back(s);
        };
        // Returns the whole JPEG as a single chunk and ignores the first argument.
        opts.makeChunks = [](uint32_t, std::string_view jpeg) { return std::vector<std::string>{std::string(jpeg)}; };
    }
    // Applied to the fake ports before the session starts (a test swaps in real ones).
    std::function<void(SessionMedia&)> tuneMedia;

    void start() {
        auto m = media.make();
        // Runs on the test thread before the session starts, so the session only ever sees the
        // tuned ports.
        if (tuneMedia) tuneMedia(*m);
        PeerFactory factory = [this](const std::vector<IceServerConfig>& servers, PeerHandlers h)
            -> Result<std::shared_ptr<AnswererPeer>> {
            // Checks that the session asks for exactly two ICE servers.
            EXPECT_EQ(servers.size(), 2u);
            auto p = std::make_shared<FakePeer>(std::move(h));
            std::lock_guard lk(peerMu);
            // Published under peerMu so that waitPeer, polling from the test thread, sees it.
            peer = p;
            return std::shared_ptr<AnswererPeer>(p);
        };
        // m and factory are captured by value so they outlive start(); this is captured by
        // reference, so the SessionRun must stay alive until stop() has collected the result.
        result = std::async(std::launch::async, [this, m, factory] { return runAnswererSession(broker, factory, m, opts); });
    }
    // Opens a control channel as the viewer would; answers the viewer's end.
    MessageChannelPtr openControl() {
        auto [agentEnd, viewerEnd] = makeMemoryChannelPair("control");
        // Both ends are kept here so neither is destroyed while the session or the test still
        // holds it.
        channels.push_back(agentEnd);
        channels.push_back(viewerEnd);
        // Blocks until the factory has made the peer, then delivers the agent end through the
        // handlers the session gave that peer.
        waitPeer().handlers.onDataChannel(agentEnd);
        return viewerEnd;
    }
    std::vector<displayBounds> inputBounds() {
        std::lock_guard lk(media.mu);
        return media.inputBounds;
    }
    std::vector<MessageChannelPtr> channels;
    FakePeer& waitPeer() {
        // Polls up to 1000 times at 5 ms, about 5 s, before throwing.
        for (int i = 0; i < 1000; ++i) {
            {
                std::lock_guard lk(peerMu);
                if (peer) return *peer;
            }
            std::this_thread::sleep_for(milliseconds(5));
        }
        throw std::runtime_error("no peer");
    }
    Status stop() {
        cancelSessionAnswerer(opts.sid);
        // Allows the session 10 s to wind down after cancellation; get() rethrows anything the
        // session threw.
        EXPECT_EQ(result.wait_for(seconds(10)), std::future_status::ready);
        return result.get();
    }
    std::vector<std::string> peerEvents() {
        // waitPeer guarantees peer is set, and it is never reset, so reading it after taking the
        // peer's own mutex is sound.
        std::lock_guard lk(waitPeer().mu);
        return peer->events;
    }
    bool hasLog(const std::string& s) {
        std::lock_guard lk(logMu);
        return std::find(logs.begin(), logs.end(), s) != logs.end();
    }
    // For lines written by the session's own tasks, which may come a little later.
    bool waitLog(const std::string& s) {
        // Same 1000 × 5 ms budget as waitPeer, with one final check after the loop.
        for (int i = 0; i < 1000 && !hasLog(s); ++i) std::this_thread::sleep_for(milliseconds(5));
        return hasLog(s);
    }
};

inline json offer() { return {{"type", "offer"}, {"sdp", "v=0 offer"}}; }
inline json ice(const std::string& c) { return {{"candidate", c}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}}; }

inline bool countIs(const std::vector<PostedSignal>& p, std::string_view type, size_t n) {
    // True only for exactly n signals of that type, so both missing and duplicated posts fail.
    return size_t(std::count_if(p.begin(), p.end(), [&](auto& s) { return s.type == type; })) == n;
}

}  // namespace velkor::testing
