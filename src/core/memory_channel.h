#pragma once
// An in-memory pair of connected MessageChannels for tests and benchmarks. Each end delivers
// to its peer on a delivery thread of its own, so callbacks run asynchronously as with a real
// data channel. bufferedAmount() counts bytes sent and not yet delivered.
#include <utility>

#include "core/message_channel.h"

namespace velkor {

// Both ends start open. `label` is reported by both ends.
std::pair<MessageChannelPtr, MessageChannelPtr> makeMemoryChannelPair(std::string label);

}  // namespace velkor
