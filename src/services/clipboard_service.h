#pragma once
// Clipboard synchronisation between the agent's clipboard and the viewer's.
//
// Agent side: startAgentClipboardSync() runs a poller per control channel that reads the local
// clipboard every 600 ms and sends each new content as a "clip" message; receiveClip() applies
// the viewer's "clip" messages and, through the current sync, keeps the poller from sending the
// written content straight back (echo suppression, 1.5 s).
// Viewer side: the three bridge calls read and write the viewer machine's own clipboard.
//
// One ClipboardService per process; the "current sync" is the most recently started poller.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/log.h"
#include "core/message_channel.h"
#include "platform/clipboard_backend.h"
#include "services/crash_guard.h"
#include "services/input_cmd.h"

namespace velkor {

struct ClipboardSyncOptions {
    std::chrono::milliseconds pollInterval{600};
    std::chrono::milliseconds suppressWindow{1500};
};

class ClipboardService {
public:
    // `backend` may be null (no clipboard on this machine): pollers then never send and writes fail.
    explicit ClipboardService(std::shared_ptr<ClipboardBackend> backend, CrashLogFn crashLog = {},
                              ClipboardSyncOptions opts = {});
    ~ClipboardService();
    ClipboardService(const ClipboardService&) = delete;
    ClipboardService& operator=(const ClipboardService&) = delete;

    // Starts the poller for one control channel and makes it the current sync. Answers the stop
    // function (ends the poller within a bounded time, clears the current sync when it is still
    // this poller's; calling it twice is harmless). Without a channel the stop function does nothing.
    std::function<void()> startAgentClipboardSync(MessageChannelPtr channel, LogSink log = {});

    // Receive path for a "clip" message from the viewer: files when `kind` is "files" or the list
    // is not empty, else text when `kind` is "text" or the text is not empty. Failures are dropped.
    void receiveClip(const inputCmd& c);

    // Records the hash of content just written from the viewer in the current sync (if any).
    void noteAgentClipboardReceived(uint64_t hash);

    clipboardState readClipboardState();
    std::string clipboardJSONState();

    // Bridge calls; each answers one JSON text and never throws.
    std::string Clipboard_get();
    std::string Clipboard_set(std::string_view payload);
    std::string Clipboard_temp_dir();

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace velkor
