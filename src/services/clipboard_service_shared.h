#pragma once
// Internal state of ClipboardService, shared with the pollers it starts.
#include <chrono>
#include <mutex>

#include "services/clipboard_service.h"

namespace velkor {

// One poller's memory, guarded by its own lock.
struct clipboardSync {
    std::mutex mu;
    uint32_t lastSeq = 0;
    uint64_t lastSentHash = 0;
    uint64_t lastRecvHash = 0;
    std::chrono::steady_clock::time_point suppressUntil{};
};

struct ClipboardService::Shared {
    std::shared_ptr<ClipboardBackend> backend;
    CrashLogFn crashLog;
    ClipboardSyncOptions opts;
    // The current sync; taken before any clipboardSync lock.
    std::mutex currentMu;
    std::shared_ptr<clipboardSync> current;
};

}  // namespace velkor
