#include "agent/answerer.h"

#include <cstdlib>

#include "agent/answerer_peer.h"
#include "broker/client_api.h"
#include "broker/signal_api.h"
#include "core/strings.h"
#include "media/ffmpeg_locate.h"
#include "media/ffmpeg_probe.h"
#include "media/jpeg_chunks.h"
#include "webrtc/stack.h"

#ifndef VELKOR_DEFAULT_BROKER
#define VELKOR_DEFAULT_BROKER "http://127.0.0.1:8480"
#endif

namespace velkor {
namespace {

class BrokerMailbox : public SessionBroker {
public:
    BrokerMailbox(std::shared_ptr<const HttpClient> http, std::string url, std::string sid, std::string agentID,
                  std::string secret)
        : http_(std::move(http)), url_(std::move(url)), sid_(std::move(sid)), agentID_(std::move(agentID)),
          secret_(std::move(secret)) {}

    Result<IceServerConfig> getTurn() override {
        auto t = velkor::getTurn(*http_, url_, agentID_, secret_);
        if (!t) return t.error();
        return IceServerConfig{t->urls, t->username, t->credential};
    }
    Result<std::vector<SessionSignal>> getSignals(int64_t after) override {
        auto r = velkor::getSignals(*http_, url_, sid_, agentID_, secret_, after);
        if (!r) return r.error();
        std::vector<SessionSignal> out;
        out.reserve(r->size());
        for (auto& s : *r) out.push_back({s.id, std::move(s.senderRole), std::move(s.type), std::move(s.payload)});
        return out;
    }
    Status postSignal(std::string_view type, const nlohmann::json& payload) override {
        return velkor::postSignal(*http_, url_, sid_, agentID_, secret_, std::string(type), payload);
    }

private:
    std::shared_ptr<const HttpClient> http_;
    std::string url_, sid_, agentID_, secret_;
};

}  // namespace

std::string defaultStunUrl() {
    std::string host;
    if (const char* h = std::getenv("VELKOR_STUN_HOST"); h && *h) {
        host = trim(h);
    } else {
        std::string url = VELKOR_DEFAULT_BROKER;
        auto p = url.find("://");
        host = p == std::string::npos ? url : url.substr(p + 3);
        host = host.substr(0, host.find('/'));
        if (!host.empty() && host[0] == '[') {
            host = host.substr(0, host.find(']') + 1);
        } else {
            host = host.substr(0, host.find(':'));
        }
    }
    return "stun:" + host + ":3478";
}

void warmUpSessionStack() {
    const LogSink quiet = [](std::string_view) {};
    (void)webrtc::initWebRtcStack(quiet);
    auto exe = media::findFFmpeg();
    if (!exe.ok()) return;
    auto& probes = media::processProbes();
    (void)probes.captureFormat(*exe, quiet);
    (void)probes.encoders(*exe, quiet);
}

Status runWebRTCAnswerer(const AgentContext& context, const std::shared_ptr<const HttpClient>& http, const std::string& brokerURL,
                         const std::string& sid, const std::string& agentID, const std::string& clientSecret,
                         const LogSink& logf, const StatusSink& statusf, std::stop_token stop) {
    AnswererOptions opts;
    opts.sid = sid;
    opts.agentID = agentID;
    opts.stunUrl = defaultStunUrl();
    opts.logf = logf;
    opts.statusf = statusf;
    opts.stop = stop;
    opts.makeChunks = [](uint32_t id, std::string_view jpeg) { return media::makeJpegChunks(id, jpeg); };
    auto broker = std::make_shared<BrokerMailbox>(http, brokerURL, sid, agentID, clientSecret);
    return runAnswererSession(broker, webrtcPeerFactory(logf), context.sessionMedia(), opts);
}

}  // namespace velkor
