#pragma once
// The data channels a viewer opens on an agent session: "file" goes to the file service; any
// other label is a control channel carrying keep-alive, input, clipboard messages and, while
// the codec is "base64", the screen as JPEG chunk messages.
//
// Per control channel: created -> open (clipboard sync, frame producer and sender running)
// -> closed (all three stopped). A later control channel starts fresh, with frame ID 1.
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "agent/session_ports.h"
#include "core/task_group.h"

namespace velkor {

struct DataChannelContext {
    LogSink logf;
    std::function<std::string()> codec;          // the session's requested codec
    std::function<std::string()> quality;        // the session's quality preset name
    std::function<displayBounds()> displayRect;  // the session's display: capture area and input bounds
    std::shared_ptr<const SessionMedia> media;
    std::function<std::vector<std::string>(uint32_t frameID, std::string_view jpeg)> makeChunks;
    std::stop_token sessionStop;  // ends the channel's tasks when the session ends
    std::shared_ptr<TaskGroup> tasks;  // the session's: runs the frame producer and sender
};

// Called for every data channel the viewer opens.
void attachDataChannel(MessageChannelPtr ch, const DataChannelContext& ctx);

// The pause after a frame at `fps` frames per second (0 or less counts as 8).
int framePauseMs(int fps);

}  // namespace velkor
