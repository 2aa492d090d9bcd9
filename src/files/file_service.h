#pragma once
// The agent's file service on the viewer's "file" data channel: browsing, folder creation,
// deletion, renaming, the clipboard folder lookup, uploads and downloads.
//
// Requests are decoded as JSON text messages and handled one at a time, in arrival order, on a
// request thread of the service (so a long folder walk never blocks the channel's delivery
// thread and stops when the channel closes). Binary messages and text that does not decode are
// ignored; nothing a viewer sends closes the channel. When the channel closes, every transfer
// is cancelled, every sender thread and the request thread are joined and every file is
// closed; partial uploads stay on disk.
#include <chrono>
#include <functional>
#include <memory>

#include "core/error.h"
#include "core/log.h"
#include "core/message_channel.h"

namespace velkor {

// Answers the agent's clipboard folder for "temp_dir" requests.
using ClipboardDirFn = std::function<Result<std::string>()>;

class FileService {
public:
    virtual ~FileService() = default;
    virtual size_t uploadCount() const = 0;
    virtual size_t downloadCount() const = 0;
    // Waits until the channel has closed and everything is stopped; false on timeout.
    virtual bool waitStopped(std::chrono::milliseconds timeout) const = 0;
};

// Installs the service's handlers on `channel`. The returned handle may be dropped: the
// service lives as long as the channel's handlers and stops on its own when it closes.
std::shared_ptr<FileService> handleFileDataChannel(MessageChannelPtr channel, LogSink log = {},
                                                   ClipboardDirFn clipboardDir = {});

}  // namespace velkor
