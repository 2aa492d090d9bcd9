/*
 * Wraps a webrtcbin data channel as a MessageChannel. Each GLib signal handler gets a heap
 * weak_ptr, does nothing once the wrapper is gone, and otherwise posts the event as a task to
 * exec_. Each task copies the matching callback under mu_ and calls it outside the lock. The flags
 * openQueued_ and closeQueued_ let open be reported at most once and never after close, let close
 * be reported once, and make later messages be ignored. start() resumes the executor, and detach()
 * ends delivery when the connection goes away.
 */
#include "webrtc/gst_data_channel.h"

#include "core/dropped_fault.h"

namespace velkor::webrtc {
namespace {

using Weak = std::weak_ptr<GstDataChannel>;

// data is the heap Weak made by connectSignals; lock() yields null once the last owner is gone, so
// the event is dropped.
std::shared_ptr<GstDataChannel> lockData(gpointer data) { return static_cast<Weak*>(data)->lock(); }

}  // namespace

GstDataChannel::GstDataChannel(GstWebRTCDataChannel* channel)
    : ch_(GST_WEBRTC_DATA_CHANNEL(g_object_ref(channel))), exec_("vk-dc", true, std::chrono::milliseconds(500)) {
    gchar* label = nullptr;
    g_object_get(channel, "label", &label, nullptr);
    label_ = gst::takeString(label);
}

std::shared_ptr<GstDataChannel> GstDataChannel::wrap(GstWebRTCDataChannel* channel) {
    // self must already be a shared_ptr before connectSignals, because weak_from_this() is empty
    // until then.
    std::shared_ptr<GstDataChannel> self(new GstDataChannel(channel));
    self->connectSignals();
    // A channel the peer opened is often open already when the stack hands it to us.
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
    // Reads the state at hand-over, so an open or close that happened before the handlers existed
    // is still reported. A later on-open is then ignored by queueOpen.
    g_object_get(channel, "ready-state", &state, nullptr);
    if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) self->queueOpen();
    else if (state == GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED) self->queueClose();
    return self;
}

GstDataChannel::~GstDataChannel() {
    // Disconnecting lets GLib delete the heap Weak copies. Tasks already posted find their
    // weak_ptr expired and return.
    disconnectSignals();
    exec_.shutdown();
}

void GstDataChannel::connectSignals() {
    Weak w = weak_from_this();
    std::lock_guard lk(mu_);
    handlers_.push_back(gst::connectWithData(ch_.get(), "on-open", G_CALLBACK(onOpenSignal), w));
    handlers_.push_back(gst::connectWithData(ch_.get(), "on-close", G_CALLBACK(onCloseSignal), w));
    handlers_.push_back(gst::connectWithData(ch_.get(), "on-message-string", G_CALLBACK(onStringSignal), w));
    handlers_.push_back(gst::connectWithData(ch_.get(), "on-message-data", G_CALLBACK(onDataSignal), w));
}

void GstDataChannel::disconnectSignals() {
    std::vector<gulong> ids;
    {
        std::lock_guard lk(mu_);
        // Swapping under the lock empties the list, so a second call (detach, then the destructor)
        // disconnects nothing.
        ids.swap(handlers_);
    }
    for (gulong id : ids)
        if (g_signal_handler_is_connected(ch_.get(), id)) g_signal_handler_disconnect(ch_.get(), id);
}

void GstDataChannel::onOpenSignal(GstWebRTCDataChannel*, gpointer data) {
    try {
        if (auto self = lockData(data)) self->queueOpen();
    } catch (...) {
        reportDroppedFault("data channel open");
    }
}

void GstDataChannel::onCloseSignal(GstWebRTCDataChannel*, gpointer data) {
    try {
        if (auto self = lockData(data)) self->queueClose();
    } catch (...) {
        reportDroppedFault("data channel close");
    }
}

void GstDataChannel::onStringSignal(GstWebRTCDataChannel*, gchar* str, gpointer data) {
    try {
        if (auto self = lockData(data)) self->queueMessage(ChannelMessage{false, str ? std::string(str) : std::string()});
    } catch (...) {
        reportDroppedFault("data channel text");
    }
}

void GstDataChannel::onDataSignal(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
    try {
        auto self = lockData(data);
        if (!self) return;
        gsize n = 0;
        // A null GBytes or a null data pointer yields an empty binary message.
        const void* p = bytes ? g_bytes_get_data(bytes, &n) : nullptr;
        self->queueMessage(ChannelMessage{true, p ? std::string(static_cast<const char*>(p), n) : std::string()});
    } catch (...) {
        reportDroppedFault("data channel data");
    }
}

void GstDataChannel::queueOpen() {
    std::lock_guard lk(mu_);
    // For example, when wrap saw OPEN and on-open fires afterwards, this second call returns here.
    if (openQueued_ || closeQueued_) return;
    openQueued_ = true;
    exec_.post([w = weak_from_this()] {
        auto self = w.lock();
        if (!self) return;
        std::function<void()> cb;
        {
            std::lock_guard lk(self->mu_);
            cb = self->onOpen_;
        }
        if (cb) cb();
    });
}

void GstDataChannel::queueClose() {
    {
        std::lock_guard lk(mu_);
        // Both the on-close signal and detach() reach this point; only the first one posts a task.
        if (closeQueued_) return;
        closeQueued_ = true;
        exec_.post([w = weak_from_this()] {
            auto self = w.lock();
            if (!self) return;
            std::function<void()> cb;
            {
                std::lock_guard lk(self->mu_);
                // Moving onClose_ runs it once. Clearing the other callbacks stops later calls and
                // releases what they captured.
                cb = std::move(self->onClose_);
                self->onOpen_ = nullptr;
                self->onMessage_ = nullptr;
            }
            if (cb) cb();
        });
    }
    // Wakes waitClosed(); it rechecks closeQueued_ under mu_.
    closedCv_.notify_all();
}

void GstDataChannel::queueMessage(ChannelMessage msg) {
    std::lock_guard lk(mu_);
    if (closeQueued_) return;
    exec_.post([w = weak_from_this(), msg = std::move(msg)] {
        auto self = w.lock();
        if (!self) return;
        std::function<void(const ChannelMessage&)> cb;
        {
            std::lock_guard lk(self->mu_);
            cb = self->onMessage_;
        }
        if (cb) cb(msg);
    });
}

bool GstDataChannel::isOpen() const {
    {
        std::lock_guard lk(mu_);
        // After close() is called by us, this answers false at once, even while the stack still
        // reports OPEN.
        if (closeQueued_ || closing_) return false;
    }
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_get(ch_.get(), "ready-state", &state, nullptr);
    return state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
}

Status GstDataChannel::sendText(std::string_view text) {
    if (!isOpen()) return Error("data channel " + label_ + ": not open");
    // The stack needs a NUL-terminated string, which a string_view need not be.
    std::string copy(text);
    GError* raw = nullptr;
    if (!gst_webrtc_data_channel_send_string_full(ch_.get(), copy.c_str(), &raw)) {
        gst::ErrorPtr err(raw);
        // The message is copied into the Error before err frees the GError.
        return Error("data channel " + label_ + ": send: " + (raw ? raw->message : "failed"));
    }
    return {};
}

Status GstDataChannel::sendBinary(std::span<const uint8_t> data) {
    if (!isOpen()) return Error("data channel " + label_ + ": not open");
    // g_bytes_new copies the bytes, so the span need not outlive the call.
    gst::BytesPtr bytes(g_bytes_new(data.data(), data.size()));
    GError* raw = nullptr;
    if (!gst_webrtc_data_channel_send_data_full(ch_.get(), bytes.get(), &raw)) {
        gst::ErrorPtr err(raw);
        return Error("data channel " + label_ + ": send: " + (raw ? raw->message : "failed"));
    }
    return {};
}

size_t GstDataChannel::bufferedAmount() const {
    guint64 n = 0;
    g_object_get(ch_.get(), "buffered-amount", &n, nullptr);
    return static_cast<size_t>(n);
}

void GstDataChannel::close() {
    {
        std::lock_guard lk(mu_);
        // This does not set closeQueued_; the close is reported when the stack emits on-close.
        if (closing_ || closeQueued_) return;
        closing_ = true;
    }
    gst_webrtc_data_channel_close(ch_.get());
}

void GstDataChannel::onOpen(std::function<void()> cb) {
    std::lock_guard lk(mu_);
    onOpen_ = std::move(cb);
}
void GstDataChannel::onClose(std::function<void()> cb) {
    std::lock_guard lk(mu_);
    onClose_ = std::move(cb);
}
void GstDataChannel::onMessage(std::function<void(const ChannelMessage&)> cb) {
    std::lock_guard lk(mu_);
    onMessage_ = std::move(cb);
}

void GstDataChannel::start() { exec_.resume(); }

bool GstDataChannel::finished() const {
    std::lock_guard lk(mu_);
    return closeQueued_;
}

bool GstDataChannel::waitClosed(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lk(mu_);
    // Returns true at once if the close is already queued, and false if the deadline passes first.
    return closedCv_.wait_until(lk, deadline, [&] { return closeQueued_; });
}

void GstDataChannel::detach() {
    // Signals are disconnected first, so no event arrives after the close is queued. Resume comes
    // before shutdown, also for a channel whose start() never ran.
    disconnectSignals();
    queueClose();
    exec_.resume();
    exec_.shutdown();
}

}  // namespace velkor::webrtc
