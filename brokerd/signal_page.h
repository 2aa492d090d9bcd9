#pragma once
// One answer of GET .../signals: {"signals":[...]} with the signals after a cursor, at most
// `limit` of them and at most `maxBytes` of payload (always at least one signal when there is
// one, so a client can always make progress with the `after` cursor).
//
// The page refers to the session's mailbox instead of copying its signals, and its JSON text is
// produced while it is written, so many slow readers of one large session cost little memory.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "mailbox.h"
#include "stream_body.h"

namespace velkor::broker {

// JSON string escaping as the broker's other answers do it (valid UTF-8 passes unchanged).
void appendJsonEscaped(std::string& out, std::string_view in);
size_t jsonEscapedSize(std::string_view in);

class SignalPage : public BodySource {
public:
    SignalPage(std::shared_ptr<const Mailbox> box, int64_t after, size_t limit, size_t maxBytes);

    size_t count() const { return count_; }
    uint64_t size() const override { return size_; }
    void next(std::string& out, size_t hint) override;

private:
    enum class Part { Open, Head, Payload, Tail, Close, Done };
    std::string head(const Signal& s) const;
    std::string tail(const Signal& s) const;

    std::shared_ptr<const Mailbox> box_;
    size_t first_ = 0;
    size_t count_ = 0;
    uint64_t size_ = 0;
    // Writing position: which part of which signal, and how far into its payload.
    Part part_ = Part::Open;
    size_t index_ = 0;
    size_t offset_ = 0;
};

}  // namespace velkor::broker
