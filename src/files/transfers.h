#pragma once
// Uploads and downloads of one "file" channel (the remote transfer manager).
//
// Upload: upload_start → upload_ready, transfer_chunk* (written at their offsets), then
// transfer_done from the viewer (answered) or transfer_cancel (partial file removed).
// Download: download_start → download_info, download_ready, then a sender thread streams
// transfer_chunk messages of 32 KiB, holding back while more than 4 MiB are queued on the
// channel, and ends with transfer_done (with "canceled" or a read error when it failed).
//
// The request methods are called from one thread, in message order. closeAll() cancels every
// transfer, joins every sender (bounded: a sender looks at its flags at least every 40 ms) and
// closes every file; partial uploads stay on disk.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/message_channel.h"
#include "files/file_msg.h"

namespace velkor {

inline constexpr size_t kDownloadChunkBytes = 32 * 1024;
inline constexpr size_t kSendQueueLimitBytes = 4 * 1024 * 1024;

class RemoteTransferManager {
public:
    RemoteTransferManager(MessageChannelPtr channel, LogSink log);
    ~RemoteTransferManager();
    RemoteTransferManager(const RemoteTransferManager&) = delete;
    RemoteTransferManager& operator=(const RemoteTransferManager&) = delete;

    void uploadStart(const FileMsg& m);
    void uploadChunk(const FileMsg& m);
    void uploadDone(const FileMsg& m);
    void downloadStart(const FileMsg& m);
    void downloadReady(const FileMsg& m);
    void setPaused(const FileMsg& m, bool paused);
    void cancel(const FileMsg& m);
    void closeAll();

    size_t uploadCount() const;
    size_t downloadCount() const;  // downloads whose sender has not ended yet

private:
    struct WriteState;
    struct ReadState;

    void send(const FileMsg& m);
    void runSender(std::stop_token stop, std::shared_ptr<ReadState> rs);
    void reapSenders();

    MessageChannelPtr channel_;
    LogSink log_;
    mutable std::mutex mu_;
    std::condition_variable_any cv_;  // wakes senders on ready, resume, cancel
    bool closed_ = false;
    std::map<std::string, std::shared_ptr<WriteState>> writes_;
    std::map<std::string, std::shared_ptr<ReadState>> reads_;
    std::map<uint64_t, std::jthread> senders_;
    std::vector<uint64_t> finishedSenders_;
    uint64_t nextSender_ = 1;
};

void sendFileMsg(MessageChannel& channel, const FileMsg& m);

}  // namespace velkor
