// The console's pieces that need no network: what the host peer does with the agent's
// signals, the page hook scripts with their exact JSON, the STUN address, and the bridge's
// answers that come before any broker call.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "viewer/host_peer.h"
#include "viewer/host_peer_signals.h"
#include "viewer/page_hooks.h"
#include "viewer/signal_bridge.h"
#include "viewer/viewer_runtime.h"

namespace velkor {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Builds a signal with the given id, sender role and type, moving the payload in, so each case can
// write its batches inline.
signalObj sig(int64_t id, const char* role, const char* type, std::string payload) {
    signalObj s;
    s.id = id;
    s.senderRole = role;
    s.type = type;
    s.payload = std::move(payload);
    return s;
}
// Puts the candidate text into the JSON unescaped, so the cases pass only plain tokens such as
// "c1"; sdpMid is "0" and sdpMLineIndex is 0 throughout.
std::string ice(const char* cand) { return std::string(R"({"candidate":")") + cand + R"(","sdpMid":"0","sdpMLineIndex":0})"; }
// The two answers differ only in their sdp, so the recorded calls show which answer was applied.
const std::string kAnswer = R"({"type":"answer","sdp":"v=0 a"})";
const std::string kAnswer2 = R"({"type":"answer","sdp":"v=0 b"})";

TEST(HostPeerSignals, QueueSkipAndOrderRules) {
    struct Case {
        const char* name;
        std::vector<std::vector<signalObj>> batches;
        // Works through the applies counter: with 1, the first apply sees 0 < 1 and returns
        // "refused", and the second sees 1 < 1 and succeeds.
        int failingApplies;  // the first n answers fail to apply
        std::vector<std::string> calls;
        std::vector<std::string> logHas;
        // The cursor expected after every batch is the highest id seen, including own and ignored
        // signals, not just the ones acted on.
        int64_t cursor;
    };
    const Case cases[] = {
        {"candidates before the answer wait and follow it in arrival order",
         {{sig(1, "agent", "ice", ice("c1")), sig(2, "agent", "ice", ice("c2"))}, {sig(3, "agent", "answer", kAnswer)}},
         0, {"answer v=0 a", "add c1", "add c2"}, {"queue remote ICE (remote SDP not set yet)", "applying answer"}, 3},
        {"a candidate after the answer is added at once",
         {{sig(4, "agent", "answer", kAnswer), sig(5, "agent", "ice", ice("c3"))}}, 0, {"answer v=0 a", "add c3"},
         {"viewer remote ICE: c3"}, 5},
        {"a second answer is skipped",
         {{sig(1, "agent", "answer", kAnswer)}, {sig(2, "agent", "answer", kAnswer2)}}, 0, {"answer v=0 a"},
         {"answer already applied, skip"}, 2},
        {"our own signals are skipped but move the cursor",
         {{sig(7, "viewer", "offer", kAnswer), sig(8, "viewer", "ice", ice("mine")), sig(9, "viewer", "answer", kAnswer)}},
         0, {}, {}, 9},
        {"other types are ignored",
         {{sig(3, "agent", "codec_active", R"({"value":"base64"})"), sig(6, "agent", "displays", "{}")}}, 0, {}, {}, 6},
        {"an undecodable answer leaves room for the next one",
         {{sig(1, "agent", "answer", "not json"), sig(2, "agent", "answer", kAnswer2)}}, 0, {"answer v=0 b"},
         {"bad answer payload: "}, 2},
        {"an answer that fails to apply keeps the queue for the next answer",
         {{sig(1, "agent", "ice", ice("c1")), sig(2, "agent", "answer", kAnswer)}, {sig(3, "agent", "answer", kAnswer2)}},
         1, {"answer v=0 a", "answer v=0 b", "add c1"}, {"SetRemoteDescription error: refused"}, 3},
        {"an undecodable candidate is dropped",
         {{sig(1, "agent", "ice", "[1]"), sig(2, "agent", "answer", kAnswer)}}, 0, {"answer v=0 a"},
         {"bad ice payload: "}, 2},
    };
    // Each case gets a fresh hostPeerSignals, so queued candidates and the applied-answer state
    // never carry over between cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> calls, lines;
        int applies = 0;
        // The three callbacks apply a description, add a candidate and take a log line; the first
        // two record into calls, which is what the cases compare in order.
        hostPeerSignals s({[&](const webrtc::SessionDescription& d) -> Status {
                               calls.push_back(d.type + " " + d.sdp);
                               return applies++ < c.failingApplies ? Status(Error("refused")) : Status();
                           },
                           [&](const webrtc::IceCandidate& ic) -> Status {
                               calls.push_back("add " + ic.candidate);
                               return {};
                           },
                           [&](std::string_view l) { lines.emplace_back(l); }});
        int64_t cursor = 0;
        // The cursor returned by one batch feeds the next, which is how the second-answer and
        // failed-apply cases span two batches.
        for (const auto& b : c.batches) cursor = s.handle(b, cursor);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(cursor, c.cursor);
        // Every case must end with an empty queue, including the one where an undecodable
        // candidate is dropped instead of kept.
        EXPECT_EQ(s.queuedCandidates(), 0u);
        for (const auto& want : c.logHas) {
            // Each logHas entry must be a prefix of some logged line, since find must return 0.
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(want) == 0; }))
                << want << " in " << ::testing::PrintToString(lines);
        }
    }
    // The cursor never goes back.
    hostPeerSignals s({[](const auto&) { return Status(); }, [](const auto&) { return Status(); }, {}});
    // A signal with id 3 against cursor 10 still returns 10.
    EXPECT_EQ(s.handle({sig(3, "agent", "displays", "{}")}, 10), 10);
}

TEST(PageHooks, ScriptsCarryTheExactJSON) {
    // peer_id repeats agent_id and sid repeats session_id, and the keys come out in sorted order.
    EXPECT_EQ(sessionTabInfoJSON("123456", true, "s-1"),
              R"({"agent_id":"123456","auth_required":true,"peer_id":"123456","session_id":"s-1","sid":"s-1"})");
    EXPECT_EQ(sessionStartInfoJSON("http://b", "654321", "sec"),
              R"({"broker_url":"http://b","viewer_id":"654321","viewer_secret":"sec"})");
    // The info JSON goes in as a raw object literal, not as a quoted string.
    EXPECT_EQ(openSessionTabScript("{}"),
              "(function(){try{if(typeof window.velkorOpenSessionTab==='function'){window.velkorOpenSessionTab({});}}"
              "catch(e){console.error('velkorOpenSessionTab error',e);try{var l=(window.goapi&&window.goapi.Log_client)||"
              "window.goapi_log_client;if(typeof l==='function'){l('velkorOpenSessionTab error: '+e);}}catch(_){}}})();");
    // Both arguments are JSON-encoded: the quote is escaped as \" and the Cyrillic text stays as
    // UTF-8.
    EXPECT_EQ(sessionStatusScript("s\"1", "поток"),
              "(function(){try{if(typeof window.velkorSetSessionStatus==='function'){window.velkorSetSessionStatus("
              "\"s\\\"1\",\"поток\");}}catch(e){console.error('velkorSetSessionStatus: '+e);}})();");
    // The codec is the third argument to the start call, and the fourth, "t", becomes the status
    // text.
    EXPECT_EQ(startSessionScript("s1", "{}", "h264", "t"),
              "(function(){try{if(typeof window.velkorStartH264Session==='function'){window.velkorStartH264Session("
              "\"s1\",{},\"h264\");}if(typeof window.velkorSetSessionStatus==='function'){window.velkorSetSessionStatus("
              "\"s1\",\"t\");}}catch(e){}})();");
    EXPECT_THAT(stopSessionScript("s1"), HasSubstr("window.velkorStopH264Session(\"s1\")"));
    // updateFrameScript takes arguments that are already JSON-encoded and inserts them unchanged.
    EXPECT_THAT(updateFrameScript("\"s1\"", "\"/9j/\""), HasSubstr("window.velkorUpdateFrame(\"s1\",\"/9j/\")"));
    // Bytes that are not UTF-8 are replaced rather than breaking the script.
    EXPECT_EQ(jsonText(std::string("\xff", 1)), "\"\xEF\xBF\xBD\"");
}

TEST(HostPeer, StunServerIsTheBrokersHost) {
    testing::ScopedEnv env;
    // Removing the override makes the broker URL's host the source of the STUN address.
    env.unset("VELKOR_STUN_HOST");
    // The path and the broker's scheme are dropped, and the port is always replaced by 3478.
    EXPECT_EQ(stunUrlForBroker("https://broker.example.com/api"), "stun:broker.example.com:3478");
    EXPECT_EQ(stunUrlForBroker("http://127.0.0.1:8080"), "stun:127.0.0.1:3478");
    // An IPv6 host keeps its brackets, and user:password info is stripped.
    EXPECT_EQ(stunUrlForBroker("https://[::1]:443/"), "stun:[::1]:3478");
    EXPECT_EQ(stunUrlForBroker("https://u:p@h.example:1"), "stun:h.example:3478");
    // The variable's value is trimmed of spaces and takes precedence over the broker host.
    env.set("VELKOR_STUN_HOST", " stun.example ");
    EXPECT_EQ(stunUrlForBroker("https://broker.example.com"), "stun:stun.example:3478");
}

TEST(SignalBridge, AnswersWithoutAConnection) {
    // With no runtime, each call still answers in its own format: a JSON error object, an empty
    // JSON array, or plain text.
    EXPECT_EQ(webrtcTurnJSON(nullptr), R"({"error":"no viewer"})");
    EXPECT_EQ(webrtcGetSignalsJSON(nullptr, "s1", 0, 0), "[]");
    EXPECT_EQ(webrtcPostSignalText(nullptr, "s1", "ice", "{}"), "no viewer");
    viewerRuntime rt({"http://127.0.0.1:9", "m", "h264", {}, kAcceptLimit});
    // A session id that is only spaces counts as empty.
    EXPECT_EQ(webrtcGetSignalsJSON(&rt, "  ", 0, 0), "[]");
    // nullptr also yields "bad args" rather than "no viewer", so the argument check runs before
    // the runtime check.
    for (auto [sid, type] : {std::pair{"", "ice"}, {" ", "ice"}, {"s1", ""}, {"s1", "  "}}) {
        EXPECT_EQ(webrtcPostSignalText(&rt, sid, type, "{}"), "bad args");
        EXPECT_EQ(webrtcPostSignalText(nullptr, sid, type, "{}"), "bad args");
    }
    // A payload that is not JSON is refused before anything is sent.
    EXPECT_THAT(webrtcPostSignalText(&rt, "s1", "ice", "{nope"), ::testing::StartsWith("bad payload json: "));
    // The refusal text carries the parser's own message after the prefix.
    EXPECT_THAT(webrtcPostSignalText(&rt, "s1", "ice", "{nope"), HasSubstr("parse error"));
    // Without a control channel input is dropped.
    EXPECT_TRUE(rt.sendInputJSON("{}").ok());
    std::vector<std::string> sent;
    rt.setControlSend([&](std::string_view t) -> Status {
        sent.emplace_back(t);
        return t == "bad" ? Status(Error("closed")) : Status();
    });
    // Once a sender is set, the text passes through verbatim and the sender's status is returned.
    EXPECT_TRUE(rt.sendInputJSON("{\"t\":1}").ok());
    EXPECT_EQ(rt.sendInputJSON("bad").error().text(), "closed");
    // Clearing the sender brings back the silent drop, so "late" never reaches sent.
    rt.setControlSend({});
    EXPECT_TRUE(rt.sendInputJSON("late").ok());
    EXPECT_THAT(sent, ElementsAre("{\"t\":1}", "bad"));
}

}  // namespace
}  // namespace velkor
