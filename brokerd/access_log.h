#pragma once
// One line per answered request: time, address, method, target, status, body bytes, duration
// and the authenticated caller. Headers are never written, and query values other than the
// broker's own IDs and numbers are replaced by "REDACTED", so no secret reaches the log.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace velkor::broker {

struct AccessEntry {
    std::string_view remoteAddress;
    std::string_view method;
    std::string_view target;
    int status = 0;
    size_t bytes = 0;
    double millis = 0;
    std::string_view callerId;
};

class AccessLog {
public:
    // "-" writes to standard output, "off" writes nothing, anything else is a file (appended).
    static Result<std::unique_ptr<AccessLog>> open(const std::string& where);
    ~AccessLog();

    void write(const AccessEntry& e);
    // Lines are buffered; the server flushes once a second and on exit.
    void flush();

private:
    AccessLog(std::FILE* f, bool owned) : file_(f), owned_(owned) {}
    std::FILE* file_;
    bool owned_;
};

// The target with query values outside the known keys replaced.
std::string safeTarget(std::string_view target);

}  // namespace velkor::broker
