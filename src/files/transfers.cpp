/*
 * Upload requests create a file in a sanitised target folder and register a WriteState under the
 * transfer id; each chunk is base64-decoded and written; done or cancel removes the entry. A
 * download opens a regular file, answers with its name and size, and starts one jthread sender per
 * download. That sender waits on cv_ until the download is ready and not paused, then streams
 * chunks until end of file, an error or cancel. mu_ guards the maps and every flag. A finished
 * sender records its key in finishedSenders_, and reapSenders joins those threads at the next
 * downloadStart; closeAll cancels and joins every sender.
 */
#include "files/transfers.h"

#include <sys/stat.h>
#include <unistd.h>

#include "core/cancel.h"
#include "core/encoding.h"
#include "core/strings.h"
#include "core/task_group.h"
#include "files/fs_ops.h"
#include "files/path_rules.h"
#include "files/posix_file.h"

namespace velkor {

// One upload, held by writes_ and by any chunk call in progress; received is only changed under
// mu_.
struct RemoteTransferManager::WriteState {
    std::string id, path;
    UniqueFd file;
    int64_t size = 0, received = 0;
    bool paused = false, cancel = false;
};

// One download; ready, paused and cancel are read and written under mu_ and are what the sender
// waits on, while offset is advanced only by the sender thread.
struct RemoteTransferManager::ReadState {
    std::string id, path, name;
    UniqueFd file;
    int64_t size = 0, offset = 0;
    bool ready = false, paused = false, cancel = false;
};

void sendFileMsg(MessageChannel& channel, const FileMsg& m) {
    (void)channel.sendText(encodeFileMsg(m));  // a failed send only means the viewer is gone
}

namespace {
// Success answers leave error empty.
FileMsg reply(std::string type, std::string id, std::string error = {}) {
    FileMsg r;
    r.type = std::move(type);
    r.id = std::move(id);
    r.error = std::move(error);
    return r;
}
}  // namespace

RemoteTransferManager::RemoteTransferManager(MessageChannelPtr channel, LogSink log)
    : channel_(std::move(channel)), log_(std::move(log)) {}

RemoteTransferManager::~RemoteTransferManager() { closeAll(); }

void RemoteTransferManager::send(const FileMsg& m) { sendFileMsg(*channel_, m); }

size_t RemoteTransferManager::uploadCount() const {
    std::lock_guard lk(mu_);
    return writes_.size();
}

size_t RemoteTransferManager::downloadCount() const {
    std::lock_guard lk(mu_);
    // Senders that ended but were not yet reaped are still in senders_, so they are subtracted: 3
    // senders with 1 finished gives 2.
    return senders_.size() - finishedSenders_.size();
}

void RemoteTransferManager::uploadStart(const FileMsg& m) {
    std::string name = sanitizeFileName(m.name);
    if (name.empty()) return send(reply("upload_ready", m.id, "empty name"));
    std::string dirArg = trim(m.dir);
    std::string dir = normalizeFsPath(dirArg);
    // The drives path is refused as an upload target even though it normalises to a non-empty
    // path.
    if (dir.empty() || dirArg == kDrivesPath) return send(reply("upload_ready", m.id, "invalid target dir"));
    auto made = mkdirPath(dir);
    if (!made) return send(reply("upload_ready", m.id, made.error().text()));
    auto ws = std::make_shared<WriteState>();
    ws->id = m.id;
    ws->path = posixJoin(dir, name);
    ws->size = m.size;
    auto file = createForWrite(ws->path);
    if (!file) return send(reply("upload_ready", m.id, file.error().text()));
    ws->file = std::move(*file);
    {
        std::lock_guard lk(mu_);
        // After closeAll nothing new is registered and no answer goes out; the file just created
        // closes when ws is released.
        if (closed_) return;
        writes_[m.id] = ws;  // an upload already under this id is closed and left as it is
    }
    send(reply("upload_ready", m.id));
}

void RemoteTransferManager::uploadChunk(const FileMsg& m) {
    std::shared_ptr<WriteState> ws;
    {
        std::lock_guard lk(mu_);
        auto it = writes_.find(m.id);
        // Chunks for unknown or cancelled ids, and blank chunks, are ignored without an answer.
        if (it == writes_.end() || it->second->cancel || trim(m.chunk).empty()) return;
        ws = it->second;
    }
    auto bytes = base64Decode(m.chunk);
    if (!bytes) return send(reply("transfer_done", m.id, bytes.error().text()));
    // An offset below 1 writes at the current file position, so a sequence of offset-0 chunks
    // appends in order; any other offset writes at that position without moving the file position.
    WriteOutcome w = m.offset < 1 ? writeAll(ws->file.get(), ws->path, *bytes)
                                  : writeAllAt(ws->file.get(), ws->path, *bytes, m.offset);
    {
        std::lock_guard lk(mu_);
        // Bytes written before a failure are counted as well.
        ws->received += int64_t(w.written);
    }
    // A write error is reported, but the upload stays registered until done or cancel.
    if (!w.status) send(reply("transfer_done", m.id, w.status.error().text()));
}

void RemoteTransferManager::uploadDone(const FileMsg& m) {
    std::shared_ptr<WriteState> ws;
    {
        std::lock_guard lk(mu_);
        auto it = writes_.find(m.id);
        if (it == writes_.end()) return;
        // The entry is removed under the lock and the file closed outside it; the viewer's own
        // error text is echoed back in the reply.
        ws = std::move(it->second);
        writes_.erase(it);
    }
    ws->file.reset();
    send(reply("transfer_done", m.id, m.error));
}

void RemoteTransferManager::downloadStart(const FileMsg& m) {
    // Apart from closeAll, this is the only place where senders that have already ended get
    // joined.
    reapSenders();
    std::string path = normalizeFsPath(m.path);
    if (path.empty()) return send(reply("download_info", m.id, "empty path"));
    auto file = openForRead(path);
    if (!file) return send(reply("download_info", m.id, file.error().text()));
    auto st = statFd(file->get(), path);
    if (!st) return send(reply("download_info", m.id, st.error().text()));
    // Only regular files: a folder, FIFO or device has no end a sender could reach.
    if (!S_ISREG(st->st_mode)) return send(reply("download_info", m.id, "not a file"));

    auto rs = std::make_shared<ReadState>();
    rs->id = m.id;
    rs->path = path;
    rs->name = posixBaseName(path);
    rs->file = std::move(*file);
    rs->size = st->st_size;
    FileMsg info = reply("download_info", m.id);
    info.name = rs->name;
    info.size = rs->size;

    // Answered before the sender exists; its first chunk waits for download_ready, which this
    // thread handles only after returning, so the answer always comes first.
    send(info);
    std::lock_guard lk(mu_);
    if (closed_) return;
    if (auto old = reads_.find(m.id); old != reads_.end()) old->second->cancel = true;
    reads_[m.id] = rs;
    // Each sender gets a unique key, so it can report its own end even when an id is reused.
    uint64_t key = nextSender_++;
    senders_.emplace(key, std::jthread([this, rs, key](std::stop_token stop) {
        runSender(stop, rs);
        std::lock_guard lk(mu_);
        if (auto it = reads_.find(rs->id); it != reads_.end() && it->second == rs) reads_.erase(it);
        // closeAll empties senders_, so a sender ending during close does not leave a stale key
        // behind.
        if (senders_.contains(key)) finishedSenders_.push_back(key);
    }));
    cv_.notify_all();
}

void RemoteTransferManager::runSender(std::stop_token stop, std::shared_ptr<ReadState> rs) {
    // One buffer per sender, reused for every chunk.
    std::string buf(kDownloadChunkBytes, '\0');
    // An empty error marks a complete download.
    auto finish = [&](std::string error) {
        rs->file.reset();
        send(reply("transfer_done", rs->id, std::move(error)));
    };
    for (;;) {
        auto cancelled = [&] {
            std::lock_guard lk(mu_);
            return rs->cancel;
        };
        // A viewer that stopped reading must still be able to cancel.
        while (channel_->bufferedAmount() > kSendQueueLimitBytes && !stop.stop_requested() && !cancelled())
            sleepFor(stop, std::chrono::milliseconds(15));
        {
            std::unique_lock lk(mu_);
            auto go = [&] { return rs->cancel || (rs->ready && !rs->paused); };
            // Waits up to 40 ms; a stop request wakes the wait early.
            if (!go()) cv_.wait_for(lk, stop, std::chrono::milliseconds(40), go);
            if (rs->cancel || stop.stop_requested()) {
                lk.unlock();
                return finish("canceled");
            }
            // A timeout without permission to go loops back, which rechecks the send queue first.
            if (!go()) continue;
        }
        // The read runs outside the lock, so other requests are never held up behind disk I/O.
        ReadOutcome r = readFull(rs->file.get(), rs->path, buf.data(), buf.size());
        if (r.read > 0) {
            FileMsg c = reply("transfer_chunk", rs->id);
            c.offset = rs->offset;
            c.chunk = base64Encode(std::string_view(buf.data(), r.read));
            send(c);
            // Example, a 70 KiB file: chunks of 32768, 32768 and 6144 bytes at offsets 0, 32768
            // and 65536; the last read hits end of file but still sends its bytes before
            // finishing.
            rs->offset += int64_t(r.read);
        }
        // Any bytes read before an error have already been sent at this point.
        if (!r.status) return finish(r.status.error().text());
        if (r.eof) return finish({});
    }
}

void RemoteTransferManager::downloadReady(const FileMsg& m) {
    std::lock_guard lk(mu_);
    // An unknown id is ignored.
    if (auto it = reads_.find(m.id); it != reads_.end()) it->second->ready = true;
    cv_.notify_all();
}

void RemoteTransferManager::setPaused(const FileMsg& m, bool paused) {
    std::lock_guard lk(mu_);
    if (auto it = reads_.find(m.id); it != reads_.end()) it->second->paused = paused;
    if (auto it = writes_.find(m.id); it != writes_.end()) it->second->paused = paused;
    cv_.notify_all();
}

void RemoteTransferManager::cancel(const FileMsg& m) {
    std::shared_ptr<WriteState> ws;
    {
        std::lock_guard lk(mu_);
        if (auto it = reads_.find(m.id); it != reads_.end()) it->second->cancel = true;
        if (auto it = writes_.find(m.id); it != writes_.end()) {
            ws = std::move(it->second);
            writes_.erase(it);
        }
        cv_.notify_all();
    }
    if (!ws) return;
    // Unlike a download, where the sender itself answers "canceled", an upload is closed, its
    // partial file removed and the answer sent here.
    ws->cancel = true;
    ws->file.reset();
    ::unlink(ws->path.c_str());
    send(reply("transfer_done", m.id, "canceled"));
}

void RemoteTransferManager::reapSenders() {
    // Threads are moved out under the lock and joined outside it, because each sender takes mu_ as
    // its last step and joining while holding mu_ would deadlock.
    std::vector<std::jthread> done;
    {
        std::lock_guard lk(mu_);
        for (uint64_t key : finishedSenders_) {
            auto it = senders_.find(key);
            if (it == senders_.end()) continue;
            done.push_back(std::move(it->second));
            senders_.erase(it);
        }
        finishedSenders_.clear();
    }
    // These threads have finished their work; joining only waits for their last instructions.
    for (auto& t : done) t.join();
}

void RemoteTransferManager::closeAll() {
    std::vector<std::jthread> threads;
    std::map<std::string, std::shared_ptr<WriteState>> writes;
    {
        std::lock_guard lk(mu_);
        // closed_ stops uploadStart and downloadStart from registering anything after this point.
        closed_ = true;
        for (auto& [id, rs] : reads_) rs->cancel = true;
        for (auto& [key, t] : senders_) threads.push_back(std::move(t));
        senders_.clear();
        finishedSenders_.clear();
        // The swapped-out uploads close their files once the last holder of each state lets go.
        writes.swap(writes_);
        cv_.notify_all();
    }
    for (auto& t : threads) {
        t.request_stop();
        // A thread cannot join itself, so the sender's own thread is handed to reapOwnThread
        // instead.
        if (t.get_id() == std::this_thread::get_id()) {
            reapOwnThread(std::move(t));
        } else if (t.joinable()) {
            t.join();
        }
    }
    std::lock_guard lk(mu_);
    // Cleared only after the joins, since each sender erases its own entry as it ends.
    reads_.clear();
}

}  // namespace velkor
