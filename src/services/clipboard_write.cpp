/*
 * Checks text and file lists before handing them to the backend, emptying the clipboard when
 * nothing writable is left.
 */
#include "services/clipboard_write.h"

#include "core/strings.h"

namespace velkor {

Status setClipboardFiles(ClipboardBackend& cb, const std::vector<std::string>& paths) {
    if (paths.empty()) return Error("empty file list");
    std::vector<std::string> valid;
    for (const auto& p : paths) {
        // Example: {"", "  ", "/a"} keeps only "/a".
        if (trim(p).empty() || p.find('\0') != std::string::npos) continue;
        valid.push_back(p);
    }
    // The clear's own result is ignored; the error is answered either way.
    if (valid.empty()) {
        (void)cb.clear();
        return Error("no valid paths");
    }
    return cb.setFiles(valid);
}

Status copyToClipboard(ClipboardBackend& cb, std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
        (void)cb.clear();
        return Error("invalid argument");
    }
    return cb.setText(text);
}

}  // namespace velkor
