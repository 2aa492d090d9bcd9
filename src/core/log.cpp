/*
 * Sends each log line to the caller's sink or, when that is empty, to standard output under one
 * process-wide mutex so lines never interleave.
 */
#include "core/log.h"

#include <cstdio>
#include <mutex>

namespace velkor {

void logLine(const LogSink& sink, std::string_view line) {
    if (sink) {
        sink(line);
        return;
    }
    static std::mutex mu;
    std::lock_guard lk(mu);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

LogSink prefixedSink(LogSink inner, std::string prefix) {
    return [inner = std::move(inner), prefix = std::move(prefix)](std::string_view line) {
        std::string s = prefix;
        s += line;
        // An empty inner sink falls back to standard output.
        logLine(inner, s);
    };
}

}  // namespace velkor
