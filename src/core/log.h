#pragma once
// A log sink takes one text line (no trailing line feed). Components write to the sink their
// caller hands down, or to standard output (flushed per line) when none is given.
#include <functional>
#include <string_view>

#include <fmt/format.h>

namespace velkor {

using LogSink = std::function<void(std::string_view line)>;

// Writes one line to `sink`, or to standard output when the sink is empty.
void logLine(const LogSink& sink, std::string_view line);

template <class... Args>
void logf(const LogSink& sink, fmt::format_string<Args...> f, Args&&... args) {
    logLine(sink, fmt::format(f, std::forward<Args>(args)...));
}

// A sink that prefixes every line, e.g. "[h264] ".
LogSink prefixedSink(LogSink inner, std::string prefix);

}  // namespace velkor
