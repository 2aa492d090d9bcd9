// webrtc_peer_probe: the WebRTC layer as an answering peer, driven over standard input and output
// by the browser harness (tests/e2e). It stands in for an agent session with the same signal
// vocabulary: lines in are signals {"type","payload"} from the viewer or commands {"cmd"};
// lines out are signals {"signal":{...}} for the viewer's mailbox and {"event":...} observations.
//
// Media: two FFmpeg children make H.264 and Opus RTP on loopback UDP (with their own payload
// types 96/97 and SSRCs), started before any offer; every datagram goes to a local track.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/process.h"
#include "webrtc/peer_connection.h"

using nlohmann::json;
using namespace velkor;
using namespace velkor::webrtc;

namespace {

// Every object goes out as one line on standard output. The lock keeps lines whole when peer
// callbacks and the main loop emit at the same time.
std::mutex outMu;
void emit(const json& j) {
    std::lock_guard lk(outMu);
    // std::endl flushes after each line, so the harness reads each signal or event as soon as it
    // is written.
    std::cout << j.dump() << std::endl;
}
// The name is stored under "event" after the extra fields are copied, so it replaces any "event"
// key the caller passed in.
void event(const std::string& name, json extra = json::object()) {
    extra["event"] = name;
    emit(extra);
}
// The payload is sent as JSON text inside the signal, not as a nested object. The main loop
// expects the same shape for incoming signals and parses "payload" from a string.
void postSignal(const std::string& type, const json& payload) {
    emit(json{{"signal", {{"type", type}, {"payload", payload.dump()}}}});
}

// By default only relay candidates are used and media is sent. The flags --all-candidates and
// --no-media turn these off.
struct Args {
    std::string stun, turn, user, pass;
    bool relayOnly = true;
    bool media = true;
};

Args parseArgs(int argc, char** argv) {
    Args a;
    for (int i = 1; i < argc; ++i) {
        std::string k = argv[i];
        // Consumes the following argument. If the flag is the last argument it yields an empty
        // string, which main treats the same as the flag being absent. Unknown flags are skipped.
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (k == "--stun") a.stun = next();
        else if (k == "--turn") a.turn = next();
        else if (k == "--user") a.user = next();
        else if (k == "--pass") a.pass = next();
        else if (k == "--all-candidates") a.relayOnly = false;
        else if (k == "--no-media") a.media = false;
    }
    return a;
}

// Receives RTP datagrams on a loopback port and writes them into a track.
class RtpPump {
public:
    // The address is zeroed, so sin_port is 0 and the kernel picks a free loopback port.
    // getsockname then reads that port back. The thread starts last, so run sees fd_ and port_
    // already set.
    explicit RtpPump(std::shared_ptr<LocalTrack> track) : track_(std::move(track)) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::jthread([this](std::stop_token st) { run(st); });
    }
    // The thread is stopped and joined before the descriptor is closed, so run never polls or
    // reads a closed fd.
    ~RtpPump() {
        thread_.request_stop();
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    // Returns a copy taken under the lock, because the pump thread writes error_. The value stays
    // empty until a write fails.
    std::string error() {
        std::lock_guard lk(mu_);
        return error_;
    }

private:
    // The 100 ms poll timeout bounds how long the loop takes to notice a stop request. Timeouts
    // and failed reads simply loop again.
    void run(std::stop_token st) {
        // 65536 bytes holds any UDP datagram. The FFmpeg senders limit theirs to 1200 bytes with
        // pkt_size.
        std::vector<uint8_t> buf(65536);
        while (!st.stop_requested()) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
            if (n <= 0) continue;
            auto s = track_->writeRtp(std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)));
            if (!s) {
                std::lock_guard lk(mu_);
                // Only the first failure text is kept. Later failures are counted only through the
                // track's own counters.
                if (error_.empty()) error_ = s.error().text();
            }
        }
    }
    std::shared_ptr<LocalTrack> track_;
    int fd_ = -1;
    int port_ = 0;
    std::mutex mu_;
    std::string error_;
    std::jthread thread_;
};

// A snapshot of the track's negotiated payload type, SSRC and counters, used by the tracks,
// negotiated and closed events.
json trackInfo(const LocalTrack& t) {
    return json{{"id", t.spec().trackId}, {"pt", t.payloadType()},   {"ssrc", t.ssrc()},
                {"sent", t.packetsSent()}, {"dropped", t.packetsDropped()}};
}

// Replies to "ping" with "pong" and to other text with "re:" plus the text. Binary messages are
// echoed reversed, so bytes 01 02 03 come back as 03 02 01.
void serveChannel(const MessageChannelPtr& ch) {
    // The callbacks hold only a weak reference, so a channel's own handlers never keep it alive.
    // Each handler returns quietly once the channel is gone.
    std::weak_ptr<MessageChannel> w = ch;
    ch->onOpen([w] {
        auto c = w.lock();
        if (!c) return;
        event("dc_open", {{"label", c->label()}});
        (void)c->sendText("hello from " + c->label());
    });
    // The label is captured by value because the close handler may run when the channel can no
    // longer be locked.
    ch->onClose([label = ch->label()] { event("dc_close", {{"label", label}}); });
    ch->onMessage([w](const ChannelMessage& m) {
        auto c = w.lock();
        if (!c) return;
        event("dc_message", {{"label", c->label()}, {"binary", m.binary}, {"size", m.data.size()}});
        Status s;
        if (!m.binary && m.data == "ping") s = c->sendText("pong");
        else if (!m.binary) s = c->sendText("re:" + m.data);
        else {
            std::string rev(m.data.rbegin(), m.data.rend());
            s = c->sendBinary(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(rev.data()), rev.size()));
        }
        if (!s) event("error", {{"text", s.error().text()}});
        // Reported after every reply, whether or not the send succeeded, so the harness can watch
        // the send buffer drain.
        event("dc_buffered", {{"label", c->label()}, {"bytes", c->bufferedAmount()}});
    });
}

}  // namespace

int main(int argc, char** argv) {
    Args args = parseArgs(argc, argv);
    PeerConfig cfg;
    cfg.relayOnly = args.relayOnly;
    // The STUN entry carries no credentials. The TURN entry uses --user and --pass.
    if (!args.stun.empty()) cfg.iceServers.push_back(IceServer{{args.stun}, "", ""});
    if (!args.turn.empty()) cfg.iceServers.push_back(IceServer{{args.turn}, args.user, args.pass});
    cfg.log = [](std::string_view line) { std::cerr << "[probe] " << line << std::endl; };

    // Setup failures exit with code 2. Negotiation failures later exit with 1.
    auto pcr = PeerConnection::create(cfg);
    if (!pcr) {
        event("error", {{"text", pcr.error().text()}});
        return 2;
    }
    auto pc = std::move(*pcr);
    auto video = pc->addTrack(TrackSpec{"video/H264", 90000, 0,
                                        "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
                                        "video", "velkor"});
    auto audio = pc->addTrack(TrackSpec{"audio/opus", 48000, 2, "", "audio", "velkor"});
    // Reports whichever track failed first, video before audio.
    if (!video || !audio) {
        event("error", {{"text", (!video ? video.error() : audio.error()).text()}});
        return 2;
    }
    // Channels from the viewer are kept here for the rest of main. The mutex guards the vector
    // against onDataChannel running off the main thread.
    std::vector<MessageChannelPtr> channels;
    std::mutex chMu;
    pc->onLocalCandidate([](const IceCandidate& c) {
        postSignal("ice", {{"candidate", c.candidate},
                           {"sdpMid", c.sdpMid},
                           {"sdpMLineIndex", c.sdpMLineIndex},
                           {"usernameFragment", c.usernameFragment}});
    });
    pc->onConnectionState([](ConnectionState s) { event("state", {{"name", "connection"}, {"value", toString(s)}}); });
    pc->onIceConnectionState([](IceConnectionState s) { event("state", {{"name", "ice"}, {"value", toString(s)}}); });
    pc->onGatheringState([](IceGatheringState s) { event("state", {{"name", "gathering"}, {"value", toString(s)}}); });
    pc->onError([](const Error& e) { event("error", {{"text", e.text()}}); });
    // Captures main's locals by reference. That is valid because pc is closed before main returns.
    pc->onDataChannel([&](MessageChannelPtr ch) {
        event("dc_new", {{"label", ch->label()}});
        serveChannel(ch);
        std::lock_guard lk(chMu);
        channels.push_back(ch);
    });

    // The pumps must exist before FFmpeg starts, since each child's RTP URL needs the pump's port.
    std::unique_ptr<RtpPump> vpump, apump;
    std::vector<ChildProcess> ffmpeg;
    if (args.media) {
        vpump = std::make_unique<RtpPump>(*video);
        apump = std::make_unique<RtpPump>(*audio);
        // At 15 frames per second with -g 15 there is one keyframe per second. dump_extra repeats
        // the parameter sets before each keyframe, so a viewer joining late can still decode.
        auto v = ChildProcess::start(
            {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-f", "lavfi", "-i",
             "testsrc=size=320x240:rate=15", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-profile:v", "baseline",
             "-level:v", "3.1", "-tune", "zerolatency", "-preset", "veryfast", "-bf", "0", "-g", "15", "-bsf:v",
             "dump_extra=freq=keyframe", "-f", "rtp", "-sdp_file", "/dev/null", "-payload_type", "96",
             "rtp://127.0.0.1:" + std::to_string(vpump->port()) + "?pkt_size=1200"});
        auto a = ChildProcess::start({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-f", "lavfi",
                                      "-i", "sine=frequency=440:sample_rate=48000", "-ac", "2", "-c:a", "libopus",
                                      "-b:a", "64k", "-f", "rtp", "-sdp_file", "/dev/null", "-payload_type", "97",
                                      "rtp://127.0.0.1:" + std::to_string(apump->port()) + "?pkt_size=1200"});
        // A failure to start either child ends the probe with code 2.
        if (!v || !a) {
            event("error", {{"text", (!v ? v.error() : a.error()).text()}});
            return 2;
        }
        ffmpeg.push_back(std::move(*v));
        ffmpeg.push_back(std::move(*a));
    }
    // Emitted only after tracks and media are ready, before any input is read.
    event("ready");

    // Candidates that arrive before the offer are queued and applied right after the remote
    // description is set.
    bool remoteSet = false;
    std::vector<IceCandidate> queued;
    std::string line;
    int rc = 0;
    while (std::getline(std::cin, line)) {
        // Parsing does not throw. Malformed lines and non-object JSON are skipped.
        json in = json::parse(line, nullptr, false);
        if (in.is_discarded() || !in.is_object()) continue;
        if (in.contains("cmd")) {
            std::string cmd = in["cmd"];
            // The error fields are empty when media is off or no write has failed. Unknown
            // commands are ignored.
            if (cmd == "tracks") event("tracks", {{"video", trackInfo(**video)}, {"audio", trackInfo(**audio)},
                                                  {"video_error", vpump ? vpump->error() : ""},
                                                  {"audio_error", apump ? apump->error() : ""}});
            // "close" leaves the loop. End of input leaves it too, with rc still 0.
            if (cmd == "close") break;
            continue;
        }
        std::string type = in.value("type", "");
        json payload = json::parse(in.value("payload", "{}"), nullptr, false);
        if (type == "ice") {
            // A missing sdpMLineIndex becomes -1.
            IceCandidate c{payload.value("candidate", ""), payload.value("sdpMid", ""),
                           payload.value("sdpMLineIndex", -1), payload.value("usernameFragment", "")};
            if (!remoteSet) {
                queued.push_back(c);
                continue;
            }
            if (auto s = pc->addRemoteCandidate(c); !s) event("error", {{"text", s.error().text()}});
        } else if (type == "offer") {
            // Only "ice" and "offer" signals are acted on; any other type is ignored. The
            // description type comes from the payload itself.
            auto s = pc->setRemoteDescription(SessionDescription{payload.value("type", ""), payload.value("sdp", "")});
            if (!s) {
                event("error", {{"text", s.error().text()}});
                rc = 1;
                break;
            }
            remoteSet = true;
            for (auto& c : queued)
                if (auto st = pc->addRemoteCandidate(c); !st) event("error", {{"text", st.error().text()}});
            queued.clear();
            auto answer = pc->createAnswer();
            // An answer error is folded into the same Status, so one check covers both
            // createAnswer and setLocalDescription.
            Status set = answer ? pc->setLocalDescription(*answer) : Status(answer.error());
            if (!set) {
                event("error", {{"text", set.error().text()}});
                rc = 1;
                break;
            }
            auto ld = pc->localDescription();
            postSignal("answer", {{"type", ld->type}, {"sdp", ld->sdp}});
            // Called only after the answer has been posted to the viewer.
            pc->releaseLocalCandidates();
            event("negotiated", {{"video", trackInfo(**video)}, {"audio", trackInfo(**audio)}});
        }
    }
    // The time pc->close() takes is reported in milliseconds in the closed event.
    auto t0 = std::chrono::steady_clock::now();
    pc->close();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // Writes a 12-byte buffer, the size of a bare RTP header, to the closed video track. The event
    // reports whether writeRtp still returns success.
    event("closed", {{"ms", ms}, {"write_after_close", (*video)->writeRtp(std::vector<uint8_t>(12, 0x80)).ok()}});
    // Each child gets 500 ms to stop. The pumps are destroyed after the children, as main's locals
    // unwind.
    for (auto& f : ffmpeg) f.stop(std::chrono::milliseconds(500));
    return rc;
}
