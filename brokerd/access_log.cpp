/*
 * Formats one line per answered request and writes it to standard output, to a file opened for
 * appending, or nowhere. write() builds the line from an AccessEntry, passing the method and
 * caller through printable() and the target through safeTarget(), which keeps query values only
 * for the keys in kPlainKeys. Lines stay in stdio's buffer until flush(), which the destructor
 * also calls before it closes a file that open() opened itself.
 */
#include "access_log.h"

#include <array>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/time.h"

namespace velkor::broker {
namespace {

constexpr std::array<std::string_view, 6> kPlainKeys = {"agent_id", "viewer_id", "status", "limit", "after", "wait_ms"};

// Control characters would let a client forge log lines.
std::string printable(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        // Bytes below 0x20, DEL and the double quote become %XX in upper-case hex, so a newline
        // turns into %0A and '"' into %22; bytes from 0x80 up pass unchanged, which keeps UTF-8
        // text readable.
        if (c < 0x20 || c == 0x7f || c == '"') out += fmt::format("%{:02X}", c);
        else out.push_back(static_cast<char>(c));
    }
    return out;
}

}  // namespace

std::string safeTarget(std::string_view target) {
    auto q = target.find('?');
    // Without a query the whole target is only escaped.
    if (q == std::string_view::npos) return printable(target);
    // The path is kept together with its '?'.
    std::string out = printable(target.substr(0, q + 1));
    std::string_view rest = target.substr(q + 1);
    bool first = true;
    while (!rest.empty()) {
        auto amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        // The last pair has no '&' after it, which empties `rest` and ends the loop;
        // "/a?agent_id=5&token=x&flag" becomes "/a?agent_id=5&token=REDACTED&flag".
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        auto eq = pair.find('=');
        std::string_view key = pair.substr(0, eq);
        if (!first) out += '&';
        first = false;
        bool plain = false;
        for (auto k : kPlainKeys) plain = plain || k == key;
        // A pair without '=' is kept as it is, since it carries no value.
        if (plain || eq == std::string_view::npos) out += printable(pair);
        else out += printable(key) + "=REDACTED";
    }
    return out;
}

Result<std::unique_ptr<AccessLog>> AccessLog::open(const std::string& where) {
    // A null file makes write() and flush() do nothing.
    if (where == "off") return std::unique_ptr<AccessLog>(new AccessLog(nullptr, false));
    if (where == "-") return std::unique_ptr<AccessLog>(new AccessLog(stdout, false));
    // "a" appends and the glibc "e" flag opens the file close-on-exec.
    std::FILE* f = std::fopen(where.c_str(), "ae");
    if (!f) return Error("access log " + where + ": " + errnoText(errno));
    return std::unique_ptr<AccessLog>(new AccessLog(f, true));
}

AccessLog::~AccessLog() {
    flush();
    // Standard output is not owned, so it is flushed but never closed.
    if (owned_ && file_) std::fclose(file_);
}

void AccessLog::write(const AccessEntry& e) {
    if (!file_) return;
    std::string line = fmt::format("{} {} \"{} {}\" {} {} {:.1f}ms caller={}\n", nowRfc3339Utc(), e.remoteAddress,
                                   printable(e.method), safeTarget(e.target), e.status, e.bytes, e.millis,
                                   e.callerId.empty() ? "-" : printable(e.callerId));
    std::fwrite(line.data(), 1, line.size(), file_);
}

void AccessLog::flush() {
    if (file_) std::fflush(file_);
}

}  // namespace velkor::broker
