#pragma once
// The X11 CLIPBOARD selection as a ClipboardBackend.
//
// A thread of its own with its own X connection and an unmapped window: it reads other owners'
// content (text/uri-list and x-special/gnome-copied-files for files, UTF8_STRING, text/plain,
// STRING and TEXT for text, INCR for large data), owns the selection for our writes (serving
// TARGETS, TIMESTAMP, the text types and the file-list types, INCR for large data) and counts
// owner changes reported by XFIXES as the clipboard's sequence number.
#include <memory>
#include <string>

#include "core/error.h"
#include "core/log.h"
#include "services/clipboard_backend.h"

namespace velkor {

// Opens the display (empty name: $DISPLAY) and starts the clipboard thread. Without XFIXES the
// sequence number advances when a reading finds different content (logged once).
Result<std::shared_ptr<ClipboardBackend>> openXClipboard(LogSink log, const std::string& displayName = "");

}  // namespace velkor
