/*
 * Turns a mailbox's signals into the JSON text of one signals page, produced piece by piece
 * instead of built whole. The constructor picks the page's signals once, by index into the
 * mailbox, and adds up its byte size from the same pieces that next() later writes. next() then
 * walks a small state machine (open bracket, then head, payload slices and tail for each signal,
 * then close), keeping its position in `part_`, `index_` and `offset_` between calls. Escaping is
 * shared by both passes through escapeOf, so the counted size and the written text follow one
 * rule.
 */
#include "signal_page.h"

#include <algorithm>

#include "records_json.h"

namespace velkor::broker {
namespace {

// The escape of one byte, or nullptr when it stands for itself; `buf` holds \u00XX forms.
const char* escapeOf(unsigned char c, char (&buf)[7]) {
    switch (c) {
        case '"': return "\\\"";
        case '\\': return "\\\\";
        case '\b': return "\\b";
        case '\f': return "\\f";
        case '\n': return "\\n";
        case '\r': return "\\r";
        case '\t': return "\\t";
        default: break;
    }
    if (c >= 0x20) return nullptr;
    static constexpr char kHex[] = "0123456789abcdef";
    buf[0] = '\\', buf[1] = 'u', buf[2] = '0', buf[3] = '0', buf[4] = kHex[c >> 4], buf[5] = kHex[c & 15], buf[6] = 0;
    return buf;
}

std::string jsonQuoted(std::string_view s) {
    std::string out = "\"";
    appendJsonEscaped(out, s);
    out += '"';
    return out;
}

constexpr std::string_view kOpen = "{\"signals\":[";
constexpr std::string_view kClose = "]}";
constexpr size_t kPayloadSlice = 16 * 1024;  // payload bytes escaped per step

}  // namespace

void appendJsonEscaped(std::string& out, std::string_view in) {
    char buf[7];
    // Runs of unescaped bytes are appended in one call each instead of byte by byte.
    size_t plain = 0;  // start of the run of bytes copied as they are
    for (size_t i = 0; i < in.size(); ++i) {
        const char* esc = escapeOf(static_cast<unsigned char>(in[i]), buf);
        if (!esc) continue;
        out.append(in.substr(plain, i - plain));
        out += esc;
        plain = i + 1;
    }
    // Appends the run after the last escape, or the whole input when nothing needed escaping.
    out.append(in.substr(plain));
}

size_t jsonEscapedSize(std::string_view in) {
    char buf[7];
    size_t n = 0;
    for (unsigned char c : in) {
        const char* esc = escapeOf(c, buf);
        n += esc ? std::char_traits<char>::length(esc) : 1;
    }
    return n;
}

SignalPage::SignalPage(std::shared_ptr<const Mailbox> box, int64_t after, size_t limit, size_t maxBytes)
    : box_(std::move(box)) {
    // The page starts at the first signal after the `after` cursor; the page only ever holds
    // consecutive signals from there.
    first_ = box_->indexAfter(after);
    size_t bytes = 0;
    size_ = kOpen.size() + kClose.size();
    while (count_ < limit && first_ + count_ < box_->count()) {
        const Signal& s = box_->at(first_ + count_);
        const size_t own = s.payload.size() + s.type.size();
        // The first signal is always taken, even when it alone exceeds `maxBytes`, so a page with
        // signals never comes back empty. The budget counts raw payload and type bytes, not the
        // escaped JSON.
        if (count_ > 0 && bytes + own > maxBytes) break;
        bytes += own;
        // Adds one comma before every signal but the first, matching the comma that next() writes
        // in Head when `index_` is above zero.
        size_ += (count_ > 0 ? 1 : 0) + head(s).size() + box_->escapedPayloadSize(first_ + count_) + tail(s).size();
        ++count_;
    }
}

std::string SignalPage::head(const Signal& s) const {
    return "{\"id\":" + std::to_string(s.id) + ",\"session_id\":" + jsonQuoted(s.sessionId) +
           ",\"sender_role\":" + jsonQuoted(s.senderRole) + ",\"sender_id\":" + jsonQuoted(s.senderId) +
           ",\"type\":" + jsonQuoted(s.type) + ",\"payload\":\"";
}

std::string SignalPage::tail(const Signal& s) const {
    return "\",\"created_at\":" + jsonQuoted(formatTime(s.createdAt)) + "}";
}

void SignalPage::next(std::string& out, size_t hint) {
    out.clear();
    // Signals are looked up by index on every step: the mailbox may grow (and move its storage)
    // between two steps, but never changes or drops the signals a page refers to.
    while (out.size() < hint && part_ != Part::Done) {
        switch (part_) {
            case Part::Open:
                out += kOpen;
                // An empty page goes straight to Close and comes out as {"signals":[]}.
                part_ = count_ > 0 ? Part::Head : Part::Close;
                break;
            case Part::Head:
                if (index_ > 0) out += ',';
                out += head(box_->at(first_ + index_));
                offset_ = 0;
                part_ = Part::Payload;
                break;
            case Part::Payload: {
                const std::string& payload = box_->at(first_ + index_).payload;
                // A slice is at most 16 KiB of raw payload, so one step may append more than that
                // once escaped. An empty payload gives n = 0 and moves on to Tail at once.
                const size_t n = std::min(kPayloadSlice, payload.size() - offset_);
                appendJsonEscaped(out, std::string_view(payload).substr(offset_, n));
                offset_ += n;
                if (offset_ == payload.size()) part_ = Part::Tail;
                break;
            }
            case Part::Tail:
                out += tail(box_->at(first_ + index_));
                ++index_;
                part_ = index_ < count_ ? Part::Head : Part::Close;
                break;
            case Part::Close:
                out += kClose;
                part_ = Part::Done;
                break;
            case Part::Done: break;
        }
    }
}

}  // namespace velkor::broker
