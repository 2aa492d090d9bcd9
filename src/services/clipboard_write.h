#pragma once
// Writing text and file lists to the local clipboard, with the checks every caller needs.
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/clipboard_backend.h"

namespace velkor {

// "empty file list" for an empty list. Paths blank after trimming or holding a zero character
// are skipped (the others are kept untrimmed); when none is left the clipboard is emptied and
// the answer is "no valid paths".
Status setClipboardFiles(ClipboardBackend& cb, const std::vector<std::string>& paths);

// A text holding a zero character cannot be put on the clipboard: the clipboard is emptied and
// the answer is an error. Any other text (empty or blank included) is written as it is.
Status copyToClipboard(ClipboardBackend& cb, std::string_view text);

}  // namespace velkor
