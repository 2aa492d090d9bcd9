/*
 * Drives whole agent sessions against the recording fakes. Each test fills the broker mailbox with
 * viewer signals, starts the session, then checks three things: what the session posted, the order
 * of calls the fake peer saw, and the fake media's counters. The session works on its own threads,
 * so every check first waits in a bounded loop or in waitFor. Short fixed sleeps give a wrong
 * extra post, run or restart time to show before a count is asserted. Most tests end by checking
 * that stop() succeeds, and some also check that the streams went inactive.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "agent/session_cancel.h"
#include "core/memory_channel.h"
#include "session_run.h"

using namespace velkor;
using namespace velkor::testing;
using namespace std::chrono;
using nlohmann::json;

TEST(AgentSession, AnswersFirstOfferWithQueuedCandidatesAndOneTimeMessages) {
    SessionRun r;
    // These candidates arrive before any remote description exists; the expected event list shows
    // them applied right after the offer, in mailbox order.
    r.broker->push("ice", ice("c1"));
    r.broker->push("ice", ice("c2"));
    r.broker->push("ice", ice("c3"));
    r.broker->push("offer", offer());
    r.start();
    ASSERT_TRUE(r.broker->waitFor([](auto& p) { return countIs(p, "sysinfo", 1) && countIs(p, "answer", 1); }));
    r.broker->push("ice", ice("c4"));
    // Waits at most 200 × 5 ms = 1 s for the sixth peer event, the late c4.
    for (int i = 0; i < 200 && r.peerEvents().size() < 6; ++i) std::this_thread::sleep_for(milliseconds(5));
    // c4 comes after "answer" because it was pushed only once the answer had been posted.
    EXPECT_EQ(r.peerEvents(), (std::vector<std::string>{"remote:v=0 offer", "cand:c1", "cand:c2", "cand:c3", "answer", "cand:c4"}));

    auto ca = r.broker->postedOf("codec_active");
    ASSERT_GE(ca.size(), 2u);
    EXPECT_EQ(ca[0].payload, (json{{"value", "h264"}, {"requested", "h264"}}));
    EXPECT_EQ(ca[1].payload, (json{{"value", "h264"}}));
    auto d = r.broker->postedOf("displays");
    ASSERT_EQ(d.size(), 1u);
    // A count of 2 comes from the two displays the fake media lists; display 0 is selected and the
    // all-displays mode starts off.
    EXPECT_EQ(d[0].payload, (json{{"count", 2}, {"selected", 0}, {"all", false}}));
    auto si = r.broker->postedOf("sysinfo")[0].payload;
    EXPECT_EQ(si["agent_id"], "123456");
    EXPECT_EQ(si["os"], "Debian");
    EXPECT_EQ(si["shot_mime"], "image/jpeg");
    EXPECT_FALSE(si["shot"].get<std::string>().empty());
    // Payload type 102 matches the rtpmap in the fake answer SDP: the offer "v=0 offer" has no
    // H264, and the fake peer's negotiatedPayloadType returns nullopt.
    EXPECT_TRUE(r.waitLog("[h264] start ffmpeg -> rtp, pt=102"));
    EXPECT_TRUE(r.hasLog("AGENT queued remote ICE (remote SDP not set yet)"));

    // A second offer is answered again, without the first-offer messages.
    r.broker->push("offer", offer());
    ASSERT_TRUE(r.broker->waitFor([](auto& p) { return countIs(p, "answer", 2); }));
    // The sleep gives a repeated displays or sysinfo post, or a second encoder run, time to
    // appear.
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(r.broker->postedOf("displays").size(), 1u);
    EXPECT_EQ(r.broker->postedOf("sysinfo").size(), 1u);
    EXPECT_EQ(r.media.h264Runs.load(), 1);  // already running: not started twice

    EXPECT_TRUE(r.stop().ok());
    EXPECT_FALSE(r.media.h264Active);
    EXPECT_FALSE(r.media.audioActive);
    // stop() closes the peer, and nothing is applied to it afterwards.
    EXPECT_EQ(r.peerEvents().back(), "close");
}

TEST(AgentSession, LocalCandidatesFollowTheAnswer) {
    SessionRun r;
    r.start();
    FakePeer& p = r.waitPeer();
    // A candidate gathered before any answer exists must be held back rather than posted.
    p.handlers.onLocalCandidate({"early", "0", 0, std::nullopt});
    std::this_thread::sleep_for(milliseconds(50));
    // After 50 ms nothing is posted yet, so the early candidate is being held, not merely slow.
    EXPECT_TRUE(r.broker->postedOf("ice").empty());
    r.broker->push("offer", offer());
    ASSERT_TRUE(r.broker->waitFor([](auto& p) { return countIs(p, "ice", 1); }));
    p.handlers.onLocalCandidate({"late", "0", 0, std::nullopt});
    ASSERT_TRUE(r.broker->waitFor([](auto& p) { return countIs(p, "ice", 2); }));
    std::vector<std::string> order;
    for (auto& s : r.broker->posted())
        if (s.type == "answer" || s.type == "ice") order.push_back(s.type + ":" + s.payload.value("candidate", ""));
    // The held candidate is released right after the answer, and the later one follows it.
    EXPECT_EQ(order, (std::vector<std::string>{"answer:", "ice:early", "ice:late"}));
    EXPECT_TRUE(r.stop().ok());
}

TEST(AgentSession, CandidatesOfAReOfferFollowItsAnswer) {
    SessionRun r;
    r.broker->push("offer", offer());
    r.start();
    ASSERT_TRUE(r.broker->waitFor([](auto& p) { return countIs(p, "answer", 1); }));
    FakePeer& p = r.waitPeer();
    {
        // setRemoteOffer reads duringOffer under this same mutex on the session's thread, so the
        // hook is set under it.
        std::lock_guard lk(p.mu);
        // An ICE restart: the peer gathers anew while the second offer is applied.
        p.duringOffer = [&p] {
            p.handlers.onLocalCandidate({"restart", "0", 0, std::nullopt});
            // The sleep widens the window in which a candidate posted too early would land ahead
            // of the second answer.
            std::this_thread::sleep_for(milliseconds(50));
        };
    }
    r.broker->push("offer", {{"type", "offer"}, {"sdp", "v=0 restart"}});
    ASSERT_TRUE(r.broker->waitFor([](auto& p) { return countIs(p, "answer", 2) && countIs(p, "ice", 1); }));
    std::vector<std::string> order;
    for (auto& s : r.broker->posted())
        if (s.type == "answer" || s.type == "ice") order.push_back(s.type + ":" + s.payload.value("candidate", ""));
    // The candidate gathered while the re-offer was being applied is held until that offer's
    // answer is posted.
    EXPECT_EQ(order, (std::vector<std::string>{"answer:", "answer:", "ice:restart"}));
    EXPECT_TRUE(r.stop().ok());
}

TEST(AgentSession, Base64OfferStartsNoVideoAndCodecSwitches) {
    SessionRun r;
    // The codec is chosen before the offer, so the first answer starts no H.264 run.
    r.broker->push("codec", {{"value", "base64"}});
    r.broker->push("offer", offer());
    r.start();
    ASSERT_TRUE(r.broker->waitFor([](auto& p) { return countIs(p, "answer", 1) && countIs(p, "displays", 1); }));
    auto ca = r.broker->postedOf("codec_active");
    ASSERT_GE(ca.size(), 2u);
    EXPECT_EQ(ca[0].payload, (json{{"value", "base64"}}));  // the "codec" signal itself
    EXPECT_EQ(ca[1].payload, (json{{"value", "base64"}, {"requested", "base64"}}));
    // 50 ms gives a wrongly started run time to register.
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(r.media.h264Runs.load(), 0);

    // "H264" in capitals starts the stream; a later quality change does not restart it,
    // because that comparison is exact.
    r.broker->push("codec", {{"value", "H264"}});
    // Waits up to 400 × 5 ms = 2 s for the capitalised codec to start a run.
    for (int i = 0; i < 400 && r.media.h264Runs == 0; ++i) std::this_thread::sleep_for(milliseconds(5));
    EXPECT_EQ(r.media.h264Runs.load(), 1);
    r.broker->push("quality", {{"value", "economy"}});
    r.broker->push("cursor", {{"value", "hide"}});
    std::this_thread::sleep_for(milliseconds(150));
    // Still one run: the quality and cursor signals changed the settings without restarting the
    // stream.
    EXPECT_EQ(r.media.h264Runs.load(), 1);
    EXPECT_TRUE(r.hasLog("viewer requested quality: economy"));

    // Back to lower-case h264 via a restart: quality and cursor take effect.
    r.broker->push("codec", {{"value", "base64"}});
    r.broker->push("codec", {{"value", "h264"}});
    for (int i = 0; i < 400 && r.media.h264Runs < 2; ++i) std::this_thread::sleep_for(milliseconds(5));
    ASSERT_EQ(r.media.h264Runs.load(), 2);
    {
        std::lock_guard lk(r.media.mu);
        // requests.back() is the second run's request: quality "economy", and cursor "hide" turned
        // pointer drawing off.
        EXPECT_EQ(r.media.requests.back().quality, "economy");
        EXPECT_FALSE(r.media.requests.back().drawCursor);
    }
    EXPECT_TRUE(r.stop().ok());
}

// Settings that arrive together restart the encoder at most once, and only when the encoder's
// arguments change; two quality names sharing a preset count as the same.
TEST(AgentSession, SettingsBurstsRestartTheEncoderOnlyWhenItsArgumentsChange) {
    SessionRun r;
    // Replaces the comparison used to decide whether a settings change needs a restart, so that
    // "smart" and "balance" compare equal.
    r.tuneMedia = [](SessionMedia& m) {
        m.sameVideoRun = [](VideoRunRequest a, VideoRunRequest b) {
            // The requests are taken by value, so rewriting quality only changes these copies.
            for (auto* q : {&a.quality, &b.quality})
                if (*q == "smart") *q = "balance";
            return a == b;
        };
    };
    r.broker->push("offer", offer());
    r.start();
    for (int i = 0; i < 400 && !r.media.h264Active; ++i) std::this_thread::sleep_for(milliseconds(5));
    ASSERT_TRUE(r.media.h264Active);
    // Counts the log line written when a burst leaves the encoder's arguments as they were.
    auto unchangedLogs = [&r] {
        std::lock_guard lk(r.logMu);
        return std::count(r.logs.begin(), r.logs.end(), "[h264] settings unchanged for the encoder, stream kept");
    };

    struct Signal { std::string type; json payload; };
    struct Case {
        std::string name;
        std::vector<Signal> burst;
        int restarts;
        VideoRunRequest want;  // what the encoder runs with afterwards (rect aside)
    };
    // The stream starts with quality "smart". Case one sends "balance", which the comparator
    // treats as the same, so the stream is kept and the request still reads "smart". Case two
    // changes quality, cursor and display and restarts once. Case three repeats that with cursor
    // "off", which gives the same drawCursor false as "hide". Case four turns the cursor on and
    // off again, a net change of none. Case five changes only quality and restarts once.
    const Case cases[] = {
        {"what a new view sends: same preset, pointer shown",
         {{"quality", {{"value", "balance"}}}, {"cursor", {{"value", "on"}}}}, 0, {"smart", true, false, 0, {}}},
        {"three changes at once", {{"quality", {{"value", "economy"}}}, {"cursor", {{"value", "hide"}}}, {"display", {{"index", 1}}}},
         1, {"economy", false, false, 1, {}}},
        {"the same again", {{"quality", {{"value", "economy"}}}, {"cursor", {{"value", "off"}}}, {"display", {{"index", 1}}}},
         0, {"economy", false, false, 1, {}}},
        {"a change undone within the burst", {{"cursor", {{"value", "on"}}}, {"cursor", {{"value", "off"}}}}, 0,
         {"economy", false, false, 1, {}}},
        {"one real change", {{"quality", {{"value", "quality"}}}}, 1, {"quality", false, false, 1, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int runsBefore = r.media.h264Runs;
        const auto keptBefore = unchangedLogs();
        for (const auto& sig : c.burst) r.broker->push(sig.type, sig.payload);
        // A kept stream leaves no run to wait for, so the wait is on the "unchanged" log line
        // instead; one burst must produce exactly one such line.
        if (c.restarts == 0) {
            for (int i = 0; i < 400 && unchangedLogs() == keptBefore; ++i) std::this_thread::sleep_for(milliseconds(5));
            EXPECT_EQ(unchangedLogs(), keptBefore + 1);
        } else {
            // For a restart case, waits until the run count moves.
            for (int i = 0; i < 400 && r.media.h264Runs == runsBefore; ++i) std::this_thread::sleep_for(milliseconds(5));
        }
        // Long enough for a second restart to show, were there one.
        std::this_thread::sleep_for(r.opts.settingsSettle + milliseconds(150));
        // An exact count of runsBefore + restarts, so a burst never restarts the encoder twice.
        EXPECT_EQ(r.media.h264Runs.load(), runsBefore + c.restarts);
        std::lock_guard lk(r.media.mu);
        VideoRunRequest got = r.media.requests.back();
        EXPECT_EQ(got.quality, c.want.quality);
        EXPECT_EQ(got.drawCursor, c.want.drawCursor);
        EXPECT_EQ(got.displayIndex, c.want.displayIndex);
    }
    EXPECT_TRUE(r.media.h264Active);
    EXPECT_TRUE(r.stop().ok());
}

TEST(AgentSession, EncoderFailingEveryRunFallsBackToJpeg) {
    SessionRun r;
    // 100 failures exceeds the runs the session makes here, so every run fails.
    r.media.failH264Times = 100;
    r.broker->push("offer", offer());
    r.start();
    ASSERT_TRUE(r.broker->waitFor([](auto& p) {
        // Waits for four codec_active posts: the two sent for the offer and the two fallback
        // reports.
        return std::count_if(p.begin(), p.end(), [](auto& s) { return s.type == "codec_active"; }) >= 4;
    }));
    auto ca = r.broker->postedOf("codec_active");
    EXPECT_EQ(ca[0].payload, (json{{"value", "h264"}, {"requested", "h264"}}));
    EXPECT_EQ(ca[1].payload, (json{{"value", "h264"}}));
    EXPECT_EQ(ca[2].payload, (json{{"value", "base64"}, {"error", "encoder exploded"}}));
    EXPECT_EQ(ca[3].payload, (json{{"value", "base64"}, {"error", "timeout_h264"}}));
    // Four runs in all; the fake counts a run even when it fails.
    EXPECT_EQ(r.media.h264Runs.load(), 4);
    // Both the retried failure and the final one are logged.
    EXPECT_TRUE(r.hasLog("[h264] streamer error, restart attempt: encoder exploded"));
    EXPECT_TRUE(r.hasLog("[h264] streamer error: encoder exploded"));
    EXPECT_TRUE(r.stop().ok());
}

TEST(AgentSession, DisplayAndAudioSettings) {
    SessionRun r;
    r.broker->push("offer", offer());
    r.start();
    ASSERT_TRUE(r.broker->waitFor([](auto& p) { return countIs(p, "displays", 1); }));
    struct Case { json payload; json want; };
    const Case cases[] = {
        {{{"index", 1.9}}, {{"count", 2}, {"selected", 1}, {"all", false}}},
        {{{"index", 7}}, {{"count", 2}, {"selected", 0}, {"all", false}}},
        {{{"index", "1"}, {"all", true}}, {{"count", 2}, {"selected", 0}, {"all", true}}},
    };
    // n counts displays posts, starting from the one sent for the offer.
    size_t n = 1;
    for (const auto& c : cases) {
        r.broker->push("display", c.payload);
        ++n;
        ASSERT_TRUE(r.broker->waitFor([n](auto& p) { return countIs(p, "displays", n); }));
        EXPECT_EQ(r.broker->postedOf("displays").back().payload, c.want) << c.payload.dump();
    }
    r.broker->pushRaw("display", "[1,2]");  // not an object: ignored
    // Padding and capitals are accepted: "  MUTE " is read as off.
    r.broker->push("audio", {{"value", "  MUTE "}});
    for (int i = 0; i < 400 && r.media.audioActive; ++i) std::this_thread::sleep_for(milliseconds(5));
    EXPECT_FALSE(r.media.audioActive);
    EXPECT_TRUE(r.hasLog("viewer requested audio: off"));
    // "yes" turns audio back on.
    r.broker->push("audio", {{"value", "yes"}});
    for (int i = 0; i < 400 && !r.media.audioActive; ++i) std::this_thread::sleep_for(milliseconds(5));
    EXPECT_TRUE(r.media.audioActive);
    // The ignored non-object display signal posted nothing.
    EXPECT_EQ(r.broker->postedOf("displays").size(), n);
    EXPECT_TRUE(r.stop().ok());
}

TEST(AgentSession, ConnectedTwiceReportsOnce) {
    SessionRun r;
    r.start();
    FakePeer& p = r.waitPeer();
    // A reconnect after "disconnected" must not report adm_connected a second time.
    p.handlers.onConnectionState("connected");
    p.handlers.onConnectionState("disconnected");
    p.handlers.onConnectionState("connected");
    EXPECT_TRUE(r.stop().ok());
    EXPECT_EQ(std::count(r.statuses.begin(), r.statuses.end(), "adm_connected"), 1);
    EXPECT_TRUE(r.hasLog("webrtc state: connected"));
}

TEST(AgentSession, FatalErrorsEndTheSession) {
    {
        SessionRun r;
        // This ice signal fails even though no offer has arrived yet, so the payload is parsed on
        // arrival; a number where the candidate string belongs is fatal.
        r.broker->pushRaw("ice", "{\"candidate\": 5}");
        r.start();
        auto st = r.result.get();
        ASSERT_FALSE(st);
        // rfind(prefix, 0) == 0 checks that the text starts with the prefix; the rest of the text
        // is left unchecked.
        EXPECT_EQ(st.error().text().rfind("bad ice payload: ", 0), 0u) << st.error().text();
    }
    {
        SessionRun r;
        // FakePeer rejects the SDP "bad" with "invalid sdp", and the session adds its own prefix.
        r.broker->push("offer", {{"type", "offer"}, {"sdp", "bad"}});
        r.start();
        auto st = r.result.get();
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().text(), "set remote offer: invalid sdp");
    }
    {
        SessionRun r;
        // Raw text that is not JSON at all.
        r.broker->pushRaw("offer", "not json");
        r.start();
        auto st = r.result.get();
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().text().rfind("bad offer payload: ", 0), 0u);
    }
    {
        SessionRun r;
        r.broker->push("offer", offer());
        r.start();
        ASSERT_TRUE(r.broker->waitFor([](auto& p) { return countIs(p, "answer", 1); }));
        // Waiting for an active stream shows that the error path stops a running stream, not just
        // one that never started.
        for (int i = 0; i < 400 && !r.media.h264Active; ++i) std::this_thread::sleep_for(milliseconds(5));
        // From here every poll returns this error, and the session ends with exactly that text.
        r.broker->failPolls("get signals failed: 404 session not found");
        auto st = r.result.get();
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().text(), "get signals failed: 404 session not found");
        EXPECT_FALSE(r.media.h264Active);  // FFmpeg stopped on the error path too
    }
    {
        SessionRun r;
        // TURN fails before any signal is read, so no signal needs pushing.
        r.broker->turnFails = true;
        r.start();
        auto st = r.result.get();
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().text(), "get turn failed: 500 boom");
    }
}

TEST(AgentSession, APeerThatNeverConnectsEndsTheSessionAndItsStreams) {
    SessionRun r;
    // A 400 ms limit, and the peer is never told "connected".
    r.opts.connectLimit = milliseconds(400);
    r.broker->push("offer", offer());
    r.start();
    ASSERT_TRUE(r.broker->waitFor([](auto& p) { return countIs(p, "answer", 1); }));
    // Bounded to 10 s, so a session that never ends fails the test instead of hanging it.
    ASSERT_EQ(r.result.wait_for(seconds(10)), std::future_status::ready) << "the session outlived its peer";
    auto st = r.result.get();
    ASSERT_FALSE(st);
    // The limit appears in the message in milliseconds.
    EXPECT_EQ(st.error().text(), "peer connection: not connected within 400 ms");
    EXPECT_FALSE(r.media.h264Active);
    EXPECT_FALSE(r.media.audioActive);

    // A peer that connected in time keeps its session past the limit.
    SessionRun connected;
    connected.opts.connectLimit = milliseconds(300);
    connected.start();
    connected.waitPeer().handlers.onConnectionState("connected");
    // 800 ms is well past the 300 ms limit, yet the result is still pending.
    EXPECT_EQ(connected.result.wait_for(milliseconds(800)), std::future_status::timeout);
    EXPECT_TRUE(connected.stop().ok());
}

TEST(AgentSession, CancelRegistry) {
    cancelSessionAnswerer("nobody");  // unknown: nothing happens
    int calls = 0;
    // Ids are trimmed, so "  s1 " is reached by "s1".
    registerSessionCancel("  s1 ", [&] { ++calls; });
    registerSessionCancel("", [&] { ++calls; });
    cancelSessionAnswerer("s1");
    // Only the s1 callback ran; the one registered under an empty id was not reached.
    EXPECT_EQ(calls, 1);
    unregisterSessionCancel("s1");
    // After unregistering, cancelling "s1" calls nothing.
    cancelSessionAnswerer("s1");
    EXPECT_EQ(calls, 1);
}

TEST(AgentSession, TwoSessionsAtOnceKeepTheirOwnStreams) {
    // Each run has its own broker and media fakes, so counts never mix between sessions.
    SessionRun a("sess-a"), b("sess-b");
    a.broker->push("offer", offer());
    b.broker->push("codec", {{"value", "base64"}});
    b.broker->push("offer", offer());
    a.start();
    b.start();
    ASSERT_TRUE(a.broker->waitFor([](auto& p) { return countIs(p, "answer", 1); }));
    ASSERT_TRUE(b.broker->waitFor([](auto& p) { return countIs(p, "answer", 1); }));
    for (int i = 0; i < 400 && a.media.h264Runs == 0; ++i) std::this_thread::sleep_for(milliseconds(5));
    EXPECT_EQ(a.media.h264Runs.load(), 1);
    // b chose base64 before its offer, so only a ran an encoder.
    EXPECT_EQ(b.media.h264Runs.load(), 0);
    EXPECT_TRUE(b.stop().ok());
    // Stopping b leaves a's stream running.
    EXPECT_TRUE(a.media.h264Active);
    EXPECT_TRUE(a.stop().ok());
}

TEST(AgentSession, TwoSessionsOnDifferentDisplaysMapPointerInputToTheirOwn) {
    SessionRun a("sess-a"), b("sess-b");
    a.broker->push("offer", offer());
    b.broker->push("display", {{"index", 1}});
    b.broker->push("offer", offer());
    a.start();
    b.start();
    ASSERT_TRUE(a.broker->waitFor([](auto& p) { return countIs(p, "answer", 1); }));
    ASSERT_TRUE(b.broker->waitFor([](auto& p) { return countIs(p, "answer", 1); }));
    auto viewerA = a.openControl();
    auto viewerB = b.openControl();
    const std::string move = R"({"t":"mouse_move","x":10,"y":10,"w":100,"h":100})";
    for (int i = 0; i < 3; ++i) {  // interleaved, so a shared value would show
        ASSERT_TRUE(viewerA->sendText(move).ok());
        ASSERT_TRUE(viewerB->sendText(move).ok());
    }
    auto got = [](SessionRun& r, size_t n) {
        for (int i = 0; i < 1000 && r.inputBounds().size() < n; ++i) std::this_thread::sleep_for(milliseconds(5));
        return r.inputBounds();
    };
    // The fake's two displays; the second sits to the right of the first.
    const displayBounds first{0, 0, 1920, 1080}, second{1920, 0, 1280, 1024};
    // Each session maps input to the display it selected: a kept display 0, and b picked 1 before
    // its offer.
    EXPECT_EQ(got(a, 3), std::vector<displayBounds>(3, first));
    EXPECT_EQ(got(b, 3), std::vector<displayBounds>(3, second));

    // All displays: the union, for that session only.
    const size_t shown = b.broker->postedOf("displays").size();
    b.broker->push("display", {{"all", true}});
    ASSERT_TRUE(b.broker->waitFor([shown](auto& p) { return countIs(p, "displays", shown + 1); }));
    ASSERT_TRUE(viewerB->sendText(move).ok());
    ASSERT_TRUE(viewerA->sendText(move).ok());
    // The union runs in x from 0 to 1920 + 1280 = 3200 at y 0, and its height is the larger of
    // 1080 and 1024.
    EXPECT_EQ(got(b, 4).back(), (displayBounds{0, 0, 3200, 1080}));
    // a's mapping is untouched by b's switch.
    EXPECT_EQ(got(a, 4).back(), first);
    EXPECT_TRUE(a.stop().ok());
    EXPECT_TRUE(b.stop().ok());
}
