#pragma once
// Answers produced piece by piece while the socket drains, so a client that reads slowly holds
// one piece in the broker's memory, not the whole answer.
//
// A BodySource knows its total size up front (it is sent as Content-Length) and hands out its
// bytes in order; `StreamedBody` adapts it to Beast's Body concept.
#include <cstdint>
#include <memory>
#include <string>

#include "asio.h"

namespace velkor::broker {

class BodySource {
public:
    virtual ~BodySource() = default;
    virtual uint64_t size() const = 0;
    // Replaces `out` with the next bytes (about `hint` of them); empty once everything was given.
    virtual void next(std::string& out, size_t hint) = 0;
};

struct StreamedBody {
    using value_type = std::shared_ptr<BodySource>;

    static uint64_t size(const value_type& v) { return v ? v->size() : 0; }

    class writer {
    public:
        using const_buffers_type = asio::const_buffer;

        template <bool isRequest, class Fields>
        writer(const http::header<isRequest, Fields>&, const value_type& source) : source_(source) {}

        void init(beast::error_code& ec) { ec = {}; }

        boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
            ec = {};
            if (!source_) return boost::none;
            source_->next(piece_, kPiece);
            if (piece_.empty()) return boost::none;
            return std::make_pair(const_buffers_type(piece_.data(), piece_.size()), true);
        }

    private:
        static constexpr size_t kPiece = 64 * 1024;
        const value_type& source_;
        std::string piece_;
    };
};

}  // namespace velkor::broker
