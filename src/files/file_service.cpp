/*
 * Serves one file data channel. The channel's callback thread queues incoming text messages, and a
 * worker thread handles them one at a time, either answering with a reply message or passing
 * transfer messages to the transfer manager. The inbox is bounded by its byte total, so a busy
 * worker slows the sender down instead of buffering without end. A channel close, a channel not
 * open at start, or destruction all lead to one shutdown, which stops the worker, closes the
 * transfers and wakes waitStopped.
 */
#include "files/file_service.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "core/task_group.h"
#include "files/file_msg.h"
#include "files/fs_ops.h"
#include "files/transfers.h"

namespace velkor {
namespace {

// Text waiting for the request thread beyond this holds back the channel's delivery thread,
// which in turn holds back the viewer's sending.
constexpr size_t kInboxLimitBytes = 16 * 1024 * 1024;

class ChannelFileService final : public FileService, public std::enable_shared_from_this<ChannelFileService> {
public:
    ChannelFileService(MessageChannelPtr channel, LogSink log, ClipboardDirFn clipboardDir)
        : channel_(std::move(channel)),
          log_(std::move(log)),
          clipboardDir_(std::move(clipboardDir)),
          transfers_(channel_, log_) {}

    ~ChannelFileService() override { shutdown(); }

    void start() {
        // The channel callbacks hold a shared reference, so the service lives as long as the
        // channel keeps them; the worker holds only this.
        auto self = shared_from_this();
        // The worker starts before onMessage is set, so a message delivered at once already has a
        // consumer.
        worker_ = std::jthread([this](std::stop_token stop) { work(stop); });
        channel_->onMessage([self](const ChannelMessage& m) { self->enqueue(m); });
        channel_->onClose([self] { self->shutdown(); });
        channel_->onOpen([self] { logLine(self->log_, "file datachannel open"); });
        // A channel that is not open at start stops the service at once; enqueue then drops
        // anything delivered.
        if (!channel_->isOpen()) shutdown();
    }

    size_t uploadCount() const override { return transfers_.uploadCount(); }
    size_t downloadCount() const override { return transfers_.downloadCount(); }
    bool waitStopped(std::chrono::milliseconds timeout) const override {
        std::unique_lock lk(mu_);
        return stoppedCv_.wait_for(lk, timeout, [&] { return stopped_; });
    }

private:
    void enqueue(const ChannelMessage& m) {
        // Binary messages are ignored; requests are text only.
        if (m.binary) return;
        std::unique_lock lk(mu_);
        // The wait runs in 50 ms slices, so a channel that closes is noticed without a wake-up.
        // Only a total already over the limit blocks, so one message may push the total past it.
        while (inboxBytes_ > kInboxLimitBytes && !stopping_ && channel_->isOpen())
            cv_.wait_for(lk, std::chrono::milliseconds(50));
        // Nothing is queued after shutdown, since the stopped worker would never take it.
        if (stopping_) return;
        inboxBytes_ += m.data.size();
        inbox_.push_back(m.data);
        cv_.notify_all();
    }

    void work(std::stop_token stop) {
        for (;;) {
            std::string text;
            {
                std::unique_lock lk(mu_);
                // A stop ends the wait even with messages queued; those are dropped.
                cv_.wait(lk, stop, [&] { return !inbox_.empty(); });
                if (stop.stop_requested()) return;
                text = std::move(inbox_.front());
                inbox_.pop_front();
                inboxBytes_ -= text.size();
                // Wakes an enqueue that is waiting on the byte limit.
                cv_.notify_all();
            }
            try {
                // Text that does not decode is dropped with no reply.
                if (auto m = decodeFileMsg(text)) handle(*m, stop);
            } catch (const std::exception& e) {
                logLine(log_, std::string("file dc: ") + e.what());
            } catch (...) {
                logLine(log_, "file dc: unexpected failure");
            }
        }
    }

    void answer(FileMsg m) { sendFileMsg(*channel_, m); }

    static FileMsg reply(const char* type, const FileMsg& req) {
        FileMsg r;
        r.type = type;
        // reqId is copied so the viewer can match the answer to its request.
        r.reqId = req.reqId;
        return r;
    }

    void handle(const FileMsg& m, std::stop_token stop) {
        const std::string& t = m.type;
        if (t == "list") {
            ListResult l = listDir(m.path);
            FileMsg r = reply("list_resp", m);
            r.path = std::move(l.path);
            r.entries = std::move(l.entries);
            r.error = std::move(l.error);
            answer(std::move(r));
        } else if (t == "stat") {
            StatResult s = statPath(m.path, stop);
            FileMsg r = reply("stat_resp", m);
            r.path = std::move(s.path);
            r.stat = std::move(s.stat);
            r.error = std::move(s.error);
            answer(std::move(r));
        } else if (t == "mkdir") {
            auto made = mkdirPath(m.path);
            FileMsg r = reply("mkdir_resp", m);
            if (made) r.path = *made; else r.error = made.error().text();
            answer(std::move(r));
        } else if (t == "delete") {
            Status s = deletePath(m.path, stop);
            FileMsg r = reply("delete_resp", m);
            if (!s) r.error = s.error().text();
            answer(std::move(r));
        } else if (t == "rename") {
            auto renamed = renamePath(m.path, m.newName);
            FileMsg r = reply("rename_resp", m);
            if (renamed) r.path = *renamed; else r.error = renamed.error().text();
            answer(std::move(r));
        } else if (t == "temp_dir") {
            FileMsg r = reply("temp_dir_resp", m);
            Result<std::string> dir = clipboardDir_ ? clipboardDir_() : Result<std::string>(Error("clipboard folder unavailable"));
            if (dir) r.path = *dir; else r.error = dir.error().text();
            answer(std::move(r));
        } else if (t == "upload_start") {
            // Transfer messages go to the transfer manager, and this method sends no reply for
            // them.
            transfers_.uploadStart(m);
        } else if (t == "transfer_chunk") {
            transfers_.uploadChunk(m);
        } else if (t == "transfer_done") {
            transfers_.uploadDone(m);
        } else if (t == "download_start") {
            transfers_.downloadStart(m);
        } else if (t == "download_ready") {
            transfers_.downloadReady(m);
        } else if (t == "transfer_pause") {
            transfers_.setPaused(m, true);
        } else if (t == "transfer_resume") {
            transfers_.setPaused(m, false);
        } else if (t == "transfer_cancel") {
            transfers_.cancel(m);
        } else {
            logLine(log_, "file dc: unknown msg type " + t);
        }
    }

    void shutdown() {
        {
            std::lock_guard lk(mu_);
            // The close callback, start and the destructor may each call this, and only the first
            // call does the work.
            if (stopping_) return;
            stopping_ = true;
            // The queue is emptied before the stop, so the worker finds nothing more to handle.
            inbox_.clear();
            inboxBytes_ = 0;
        }
        worker_.request_stop();
        cv_.notify_all();
        if (worker_.joinable()) {
            // On the worker itself (its channel closed under it) the reaper joins it.
            if (worker_.get_id() == std::this_thread::get_id()) reapOwnThread(std::move(worker_));
            else worker_.join();
        }
        // Transfers are closed only after the worker has been told to stop, so no newly handled
        // request opens another afterwards.
        transfers_.closeAll();
        {
            std::lock_guard lk(mu_);
            stopped_ = true;
        }
        stoppedCv_.notify_all();
    }

    MessageChannelPtr channel_;
    LogSink log_;
    ClipboardDirFn clipboardDir_;
    RemoteTransferManager transfers_;
    mutable std::mutex mu_;
    std::condition_variable_any cv_;
    mutable std::condition_variable stoppedCv_;
    std::deque<std::string> inbox_;
    size_t inboxBytes_ = 0;
    bool stopping_ = false;
    bool stopped_ = false;
    std::jthread worker_;
};

}  // namespace

std::shared_ptr<FileService> handleFileDataChannel(MessageChannelPtr channel, LogSink log, ClipboardDirFn clipboardDir) {
    auto svc = std::make_shared<ChannelFileService>(std::move(channel), std::move(log), std::move(clipboardDir));
    // start needs shared_from_this, so it can only run after make_shared has given the object an
    // owner.
    svc->start();
    return svc;
}

}  // namespace velkor
