/*
 * Adapts the PulseAudio monitor capture to the LoopbackCapture interface. Each call is forwarded
 * to the owned MonitorCapture, and its frame size is reported as blockAlign.
 */
#include "platform/audio_capture.h"
#include "platform/linux/pulse/monitor_capture.h"

namespace velkor {
namespace {

class PulseLoopback final : public LoopbackCapture {
public:
    explicit PulseLoopback(std::unique_ptr<pulse::MonitorCapture> c) : c_(std::move(c)) {}
    PcmLayout layout() const override {
        const auto& l = c_->layout();
        return PcmLayout{l.sampleRate, l.channels, l.frameBytes, l.bitsPerSample, l.isFloat};
    }
    std::string describe() const override { return c_->sourceName(); }
    Status start() override { return c_->start(); }
    Result<size_t> read(std::vector<uint8_t>& out) override { return c_->read(out); }
    void stop() override { c_->stop(); }

private:
    std::unique_ptr<pulse::MonitorCapture> c_;
};

}  // namespace

Result<std::unique_ptr<LoopbackCapture>> openLoopbackCapture(const std::string& source, std::stop_token stop) {
    pulse::MonitorCaptureOptions o;
    o.source = source;
    // An empty source is passed on unchanged, and MonitorCapture::open takes it as the monitor of
    // the default sink. Its errors are returned as they are.
    auto c = pulse::MonitorCapture::open(o, stop);
    if (!c) return c.error();
    return std::unique_ptr<LoopbackCapture>(new PulseLoopback(std::move(*c)));
}

}  // namespace velkor
