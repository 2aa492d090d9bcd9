/*
 * Appends crash entries to "crash.log" in the configuration folder: a local timestamp, a tag, the
 * fault text and a stack trace. currentStackTrace captures up to 64 frames with backtrace and
 * demangles each symbol line. faultText turns a captured exception into text.
 */
#include "system/crash_log.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "core/time.h"
#include "core/unique_fd.h"
#include "system/paths.h"

namespace velkor {
namespace {

// "binary(mangled+0x1f) [0x...]" -> "binary(demangled+0x1f) [0x...]".
std::string demangleFrame(const std::string& frame) {
    auto open = frame.find('(');
    auto plus = frame.find('+', open == std::string::npos ? 0 : open);
    // Only a frame with a non-empty name between '(' and '+' is demangled; anything else, or a
    // name the demangler rejects, is returned unchanged.
    if (open == std::string::npos || plus == std::string::npos || plus <= open + 1) return frame;
    std::string mangled = frame.substr(open + 1, plus - open - 1);
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                                     &std::free);
    if (status != 0 || !name) return frame;
    return frame.substr(0, open + 1) + name.get() + frame.substr(plus);
}

}  // namespace

std::filesystem::path crashLogPath() { return configDir() / "crash.log"; }

std::string currentStackTrace(int skip) {
    void* frames[64];
    int n = ::backtrace(frames, 64);
    std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, n), &std::free);
    std::string out;
    // Frame 0 is this function, so 1 + skip frames are left out; writeCrashLog passes 1 to hide
    // itself as well.
    for (int i = 1 + skip; i < n; ++i) {
        // When backtrace_symbols fails, each frame is written as "?".
        out += symbols ? demangleFrame(symbols.get()[i]) : std::string("?");
        out += '\n';
    }
    return out;
}

std::string faultText(const std::exception_ptr& e) {
    try {
        if (e) std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
    }
    return "unknown exception";
}

void writeCrashLog(std::string_view tag, std::string_view fault) { writeCrashLog(tag, fault, currentStackTrace(1)); }

void writeCrashLog(std::string_view tag, std::string_view fault, std::string_view stack) {
    std::string entry = "\n[" + nowRfc3339Local() + "] " + std::string(tag) + ": " + std::string(fault) + "\n";
    entry += stack;
    if (!entry.empty() && entry.back() != '\n') entry += '\n';
    // Append mode places each write at the current end of the file, and a missing log is created.
    UniqueFd fd(::open(crashLogPath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.valid()) return;
    // One write per entry keeps simultaneous entries from mixing within a line as far as possible.
    size_t off = 0;
    while (off < entry.size()) {
        ssize_t w = ::write(fd.get(), entry.data() + off, entry.size() - off);
        if (w < 0 && errno == EINTR) continue;
        // An interrupted write is retried; any other error or a zero-length write stops the loop
        // and leaves the entry partial.
        if (w <= 0) break;
        off += static_cast<size_t>(w);
    }
}

}  // namespace velkor
