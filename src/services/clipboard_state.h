#pragma once
// The JSON texts built from clipboard readings (the content hash is in
// platform/clipboard_backend.h).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clipboard_backend.h"

namespace velkor {

// {"seq":N,"kind":..,"text":..,"files":[..],"error":..}; keys other than seq omitted when empty.
std::string clipboardStateJSON(const clipboardState& s);

// The agent's control-channel message {"t":"clip","kind":..,"text":..,"files":[..]}; empty
// fields omitted.
std::string clipMsgJSON(std::string_view kind, std::string_view text, const std::vector<std::string>& files);

}  // namespace velkor
