#pragma once
// The crash log "crash.log" in the configuration folder: one entry per fault that escapes a
// guarded task. Entry: an empty line, "[<local RFC 3339 time>] <tag>: <fault>", then the stack
// of the faulting thread, one frame per line. Entries are appended, never rotated.
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/dropped_fault.h"

namespace velkor {

inline constexpr std::string_view kCrashTagMain = "panic(main)";
inline constexpr std::string_view kCrashTagClipboardSync = "panic(clipboard_sync)";
inline constexpr std::string_view kCrashTagClipboardGet = "panic(Clipboard_get)";
inline constexpr std::string_view kCrashTagClipboardSet = "panic(Clipboard_set)";
inline constexpr std::string_view kCrashTagClipboardTempDir = "panic(Clipboard_temp_dir)";

std::filesystem::path crashLogPath();

// Appends one entry with the calling thread's stack. Never fails visibly.
void writeCrashLog(std::string_view tag, std::string_view fault);
// Appends one entry with the given stack text.
void writeCrashLog(std::string_view tag, std::string_view fault, std::string_view stack);

// The calling thread's stack as text, one frame per line (names demangled where known),
// without this function's own frame and `skip` further frames.
std::string currentStackTrace(int skip = 0);
// The default text of a caught fault: what() of a std::exception, else a generic text.
std::string faultText(const std::exception_ptr& e);

// Runs `body`; a fault escaping it is written to the crash log under `tag` and its text is
// answered. nullopt when the body ended normally. The caller then does what its place requires
// (end the process, end the task, answer an error).
template <class F>
std::optional<std::string> runGuarded(std::string_view tag, F&& body) noexcept {
    try {
        body();
        return std::nullopt;
    } catch (...) {
        std::string text;
        try {
            text = faultText(std::current_exception());
            writeCrashLog(tag, text);
        } catch (...) {
            reportDroppedFault("crash log");
        }
        return text;
    }
}

}  // namespace velkor
