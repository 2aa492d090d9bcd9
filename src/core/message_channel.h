#pragma once
// A bidirectional message channel (a WebRTC data channel in production, an in-memory pair in
// tests). Services such as input, clipboard and the file service are written against this.
//
// Contract:
// - Callbacks are set before the channel opens (or right after it is handed over) and are
//   called on the channel's own delivery thread, one at a time, in arrival order. They must not
//   block for long and must not throw.
// - onClose is called once, when either side closes or the transport fails; after it no
//   onMessage follows. Sending on a closed channel answers an error.
// - bufferedAmount() is the number of bytes queued for sending and not yet handed to the peer.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace velkor {

struct ChannelMessage {
    bool binary = false;
    std::string data;  // text (UTF-8) or raw bytes
};

class MessageChannel {
public:
    virtual ~MessageChannel() = default;
    virtual std::string label() const = 0;
    virtual bool isOpen() const = 0;
    virtual Status sendText(std::string_view text) = 0;
    virtual Status sendBinary(std::span<const uint8_t> data) = 0;
    virtual size_t bufferedAmount() const = 0;
    virtual void close() = 0;

    virtual void onOpen(std::function<void()> cb) = 0;
    virtual void onClose(std::function<void()> cb) = 0;
    virtual void onMessage(std::function<void(const ChannelMessage&)> cb) = 0;
};

using MessageChannelPtr = std::shared_ptr<MessageChannel>;

}  // namespace velkor
