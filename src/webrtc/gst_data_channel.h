#pragma once
// MessageChannel on a webrtcbin data channel. Internal to the WebRTC layer.
// Events from the stack are posted to the channel's own thread; delivery starts only after the
// owner has handed the channel over (start()), so no open or message is lost before the
// callbacks are installed.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "core/message_channel.h"
#include "core/serial_executor.h"
#include "webrtc/gst_handles.h"

namespace velkor::webrtc {

class GstDataChannel final : public MessageChannel, public std::enable_shared_from_this<GstDataChannel> {
public:
    // Takes a reference of `channel`.
    static std::shared_ptr<GstDataChannel> wrap(GstWebRTCDataChannel* channel);
    ~GstDataChannel() override;

    std::string label() const override { return label_; }
    bool isOpen() const override;
    Status sendText(std::string_view text) override;
    Status sendBinary(std::span<const uint8_t> data) override;
    size_t bufferedAmount() const override;
    void close() override;
    void onOpen(std::function<void()> cb) override;
    void onClose(std::function<void()> cb) override;
    void onMessage(std::function<void(const ChannelMessage&)> cb) override;

    void start();
    // Whether the close has been reported (the channel is finished).
    bool finished() const;
    // Waits until the stack reported the channel closed, at most until `deadline`.
    bool waitClosed(std::chrono::steady_clock::time_point deadline);
    // The connection went away: report the close (once) and end delivery.
    void detach();

private:
    explicit GstDataChannel(GstWebRTCDataChannel* channel);
    void connectSignals();
    void disconnectSignals();
    void queueOpen();
    void queueClose();
    void queueMessage(ChannelMessage msg);

    static void onOpenSignal(GstWebRTCDataChannel*, gpointer data);
    static void onCloseSignal(GstWebRTCDataChannel*, gpointer data);
    static void onStringSignal(GstWebRTCDataChannel*, gchar* str, gpointer data);
    static void onDataSignal(GstWebRTCDataChannel*, GBytes* bytes, gpointer data);

    gst::DataChannelPtr ch_;
    std::string label_;
    SerialExecutor exec_;
    mutable std::mutex mu_;
    std::condition_variable closedCv_;
    std::vector<gulong> handlers_;
    bool openQueued_ = false;
    bool closeQueued_ = false;
    bool closing_ = false;  // close() called by us
    std::function<void()> onOpen_, onClose_;
    std::function<void(const ChannelMessage&)> onMessage_;
};

}  // namespace velkor::webrtc
