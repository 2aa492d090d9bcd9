/*
 * Runs the agent side of clipboard sync: each started sync gets a Poller whose thread reads the
 * backend every poll interval and sends changed content over its channel as a "clip" message,
 * while receiveClip writes the viewer's content to the backend. Both paths meet in a
 * clipboardSync, where the receive path records the written content's hash and a suppression
 * deadline and the poller skips a matching reading. Shared, holding backend, options and the
 * current sync, is kept alive by the service and by every poller.
 */
#include "services/clipboard_service.h"

#include <atomic>
#include <thread>

#include "core/cancel.h"
#include "services/clipboard_service_shared.h"
#include "services/clipboard_state.h"
#include "services/clipboard_write.h"

namespace velkor {
namespace {

using Clock = std::chrono::steady_clock;

// One poller task. Its owner is the stop function: dropping the last copy stops it too.
class Poller {
public:
    Poller(std::shared_ptr<ClipboardService::Shared> shared, std::shared_ptr<clipboardSync> sync,
           MessageChannelPtr channel, LogSink log)
        : shared_(std::move(shared)), sync_(std::move(sync)), channel_(std::move(channel)), log_(std::move(log)) {
        // The thread starts at the end of the constructor and thread_ is the last member, so every
        // member it reads is already set.
        thread_ = std::jthread([this](std::stop_token st) { run(st); });
    }
    ~Poller() { stop(); }

    void stop() {
        // The exchange lets only the first call proceed, so the stop function and ~Poller can both
        // call stop; the join is skipped when stop runs on the poller's own thread, which cannot
        // join itself.
        if (stopped_.exchange(true)) return;
        thread_.request_stop();
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
        std::lock_guard lk(shared_->currentMu);
        // Only this poller's sync is cleared; when a newer start has already replaced current,
        // that newer sync stays.
        if (shared_->current == sync_) shared_->current.reset();
    }

private:
    void run(std::stop_token st) {
        // A fault escaping the loop is written to the crash log under the tag and ends the thread,
        // since onFault does nothing.
        runGuarded(
            shared_->crashLog, "panic(clipboard_sync)",
            [&] {
                while (sleepFor(st, shared_->opts.pollInterval)) tick(st);
            },
            [] {});
    }

    void tick(std::stop_token st) {
        if (!shared_->backend) return;
        clipboardState s = shared_->backend->read(st);
        if (st.stop_requested() || !s.Error.empty() || s.Kind.empty()) return;
        uint64_t hash = clipboardHash(s.Kind, s.Text, s.Files);
        {
            std::lock_guard lk(sync_->mu);
            // The sequence is recorded even when the content is then held back, so a suppressed
            // echo is skipped once and not sent after the window closes.
            if (s.Seq == sync_->lastSeq) return;
            sync_->lastSeq = s.Seq;
            // Example: the viewer's "hi" is written at time t, so suppressUntil is t+1.5 s; a
            // reading of "hi" at t+0.6 s counts as an echo and is not sent.
            bool echo = Clock::now() < sync_->suppressUntil && hash == sync_->lastRecvHash;
            if (echo || hash == sync_->lastSentHash) return;
            sync_->lastSentHash = hash;
        }
        // Sent outside the lock so a slow channel does not hold up noteAgentClipboardReceived.
        Status sent = channel_->sendText(clipMsgJSON(s.Kind, s.Text, s.Files));
        if (!sent.ok() && log_) logLine(log_, "clipboard send error: " + sent.error().text());
    }

    std::shared_ptr<ClipboardService::Shared> shared_;
    std::shared_ptr<clipboardSync> sync_;
    MessageChannelPtr channel_;
    LogSink log_;
    std::atomic<bool> stopped_{false};
    std::jthread thread_;
};

}  // namespace

ClipboardService::ClipboardService(std::shared_ptr<ClipboardBackend> backend, CrashLogFn crashLog,
                                   ClipboardSyncOptions opts)
    : shared_(std::make_shared<Shared>()) {
    shared_->backend = std::move(backend);
    shared_->crashLog = std::move(crashLog);
    shared_->opts = opts;
}

ClipboardService::~ClipboardService() = default;

std::function<void()> ClipboardService::startAgentClipboardSync(MessageChannelPtr channel, LogSink log) {
    if (!channel) return [] {};
    auto sync = std::make_shared<clipboardSync>();
    {
        std::lock_guard lk(shared_->currentMu);
        // Made current before the poller starts, so content received from this point is recorded
        // in this sync.
        shared_->current = sync;
    }
    auto poller = std::make_shared<Poller>(shared_, sync, std::move(channel), std::move(log));
    return [poller] { poller->stop(); };
}

void ClipboardService::noteAgentClipboardReceived(uint64_t hash) {
    std::lock_guard lk(shared_->currentMu);
    if (!shared_->current) return;
    // currentMu is already held here, the order Shared requires before a sync's own lock.
    std::lock_guard lk2(shared_->current->mu);
    shared_->current->lastRecvHash = hash;
    shared_->current->suppressUntil = Clock::now() + shared_->opts.suppressWindow;
}

void ClipboardService::receiveClip(const inputCmd& c) {
    if (!shared_->backend) return;
    ClipboardBackend& cb = *shared_->backend;
    if (c.Kind == "files" || !c.Files.empty()) {
        // The hash is recorded only when the write succeeded, built from the same kind, text and
        // files triple the poller hashes.
        if (setClipboardFiles(cb, c.Files).ok()) noteAgentClipboardReceived(clipboardHash("files", "", c.Files));
    } else if (c.Kind == "text" || !c.Text.empty()) {
        if (copyToClipboard(cb, c.Text).ok()) noteAgentClipboardReceived(clipboardHash("text", c.Text, {}));
    }
}

}  // namespace velkor
