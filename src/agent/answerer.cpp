#include "agent/answerer.h"

#include <cstdlib>
#include <mutex>

#include "agent/answerer_peer.h"
#include "audio/audio_pipeline.h"
#include "broker/client_api.h"
#include "broker/signal_api.h"
#include "core/strings.h"
#include "files/file_service.h"
#include "media/ffmpeg_locate.h"
#include "media/ffmpeg_probe.h"
#include "media/h264_params.h"
#include "media/h264_pipeline.h"
#include "media/jpeg_capture.h"
#include "media/jpeg_chunks.h"
#include "media/sdp_payload.h"
#include "platform/linux/xclipboard/x_clipboard.h"
#include "platform/linux/xinput/xtest_injector.h"
#include "platform/screen.h"
#include "services/clipboard_folder.h"
#include "services/clipboard_service.h"
#include "services/input_service.h"
#include "webrtc/stack.h"
#include "system/crash_log.h"
#include "system/sysinfo.h"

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

// Input and clipboard are process-wide: one X connection each, shared by every session.
struct LocalServices {
    std::shared_ptr<ClipboardService> clipboard;
    std::shared_ptr<InputService> input;
};

LocalServices& localServices() {
    static std::once_flag once;
    static LocalServices s;
    std::call_once(once, [] {
        auto crash = [](std::string_view tag, std::string_view fault) { writeCrashLog(tag, fault); };
        auto backend = openXClipboard({});
        if (!backend) logLine({}, "clipboard unavailable: " + backend.error().text());
        s.clipboard = std::make_shared<ClipboardService>(backend ? *backend : nullptr, crash);
        std::weak_ptr<ClipboardService> clip = s.clipboard;
        s.input = std::make_shared<InputService>(makeXInputInjector({}), [] { return virtualScreenBounds(); },
                                                 [clip](const inputCmd& c) {
                                                     if (auto cs = clip.lock()) cs->receiveClip(c);
                                                 });
    });
    return s;
}

std::shared_ptr<const SessionMedia> productionMedia() {
    static std::shared_ptr<const SessionMedia> media = [] {
        auto m = std::make_shared<SessionMedia>();
        m->runH264 = [](std::stop_token st, RtpSink& sink, int pt, const VideoRunRequest& req, const LogSink& log) {
            media::h264Params p = media::qualityPresetFor(req.quality).H264;
            p.DrawMouse = req.drawCursor;
            p.CaptureAll = req.captureAll;
            p.CaptureIndex = req.displayIndex;
            if (!req.captureAll) {
                p.CaptureX = req.rect.X;
                p.CaptureY = req.rect.Y;
                p.CaptureW = req.rect.Width;
                p.CaptureH = req.rect.Height;
            }
            return media::startH264FFmpegToRTP(st, sink, uint8_t(pt), log, p);
        };
        m->runAudio = [](std::stop_token st, RtpSink& sink, int pt, const LogSink& log) {
            return audio::startAudioFFmpegToRTP(st, sink, pt, log);
        };
        m->listDisplays = [] { return listDisplayBounds(); };
        m->captureJPEG = [](int x0, int y0, int x1, int y1, int maxW, int q) -> Result<std::string> {
            auto pic = media::captureJPEG(x0, y0, x1, y1, maxW, q);
            if (!pic) return pic.error();
            return std::move(pic->bytes);
        };
        m->findH264PT = [](std::string_view sdp) -> std::optional<int> {
            auto pt = media::findH264PTFromSDP(sdp);
            return pt ? std::optional<int>(*pt) : std::nullopt;
        };
        m->findOpusPT = [](std::string_view sdp) -> std::optional<int> {
            auto pt = media::findOpusPTFromSDP(sdp);
            return pt ? std::optional<int>(*pt) : std::nullopt;
        };
        m->normalizeQuality = [](std::string_view q) { return media::normalizeQualityName(q); };
        m->jpegSettings = [](std::string_view q) {
            auto p = media::qualityPresetFor(q);
            return JpegSettings{p.Base64MaxW, p.Base64Quality, p.Base64FPS};
        };
        m->systemInfo = [] {
            auto i = collectSystemInfo();
            return SystemFacts{i.OS, i.CPU, i.RAM, i.IP, i.Type};
        };
        m->handleInput = [](std::string_view text, const displayBounds& bounds) {
            localServices().input->handleInputJSON(text, bounds);
        };
        m->startClipboardSync = [](MessageChannelPtr ch, const LogSink& log) {
            return localServices().clipboard->startAgentClipboardSync(std::move(ch), log);
        };
        m->handleFileChannel = [](MessageChannelPtr ch, const LogSink& log) {
            handleFileDataChannel(std::move(ch), log, [] { return clipboardTempDir(); });
        };
        return std::shared_ptr<const SessionMedia>(m);
    }();
    return media;
}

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

Status runWebRTCAnswerer(const std::shared_ptr<const HttpClient>& http, const std::string& brokerURL,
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
    return runAnswererSession(broker, webrtcPeerFactory(logf), productionMedia(), opts);
}

}  // namespace velkor
