/*
 * Reads one flat JSON object by hand into a FileMsg and gives up on anything it does not fully
 * handle. FlatReader is a cursor over the text with small matchers for whitespace, single
 * characters, literal words, restricted strings and short integers. decodeFlatFileMsg walks key,
 * colon, value and separator in turn. It stores known string keys through a table of member
 * pointers and uses one bit mask to catch repeated known keys. Unknown keys have their values read
 * and thrown away.
 */
#include "files/file_msg_fast.h"

#include <cstdint>
#include <string>

namespace velkor {
namespace {

class FlatReader {
public:
    explicit FlatReader(std::string_view s) : s_(s) {}

    void ws() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    bool eat(char c) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool atEnd() const { return i_ == s_.size(); }
    char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }

    // A string of printable ASCII with simple escapes; the opening quote is next.
    bool string(std::string& out) {
        if (!eat('"')) return false;
        // out may be a string the caller has moved from, so it is cleared before use.
        out.clear();
        size_t start = i_;
        for (;;) {
            if (i_ >= s_.size()) return false;
            unsigned char c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                out.append(s_.data() + start, i_ - start);
                ++i_;
                return true;
            }
            // Control characters and every byte from 0x80 up are refused, so any multibyte UTF-8
            // goes to the full reader.
            if (c < 0x20 || c >= 0x80) return false;
            if (c == '\\') {
                out.append(s_.data() + start, i_ - start);
                if (++i_ >= s_.size()) return false;
                switch (s_[i_]) {
                    case '"': out += '"'; break;
                    case '\\': out += '\\'; break;
                    case '/': out += '/'; break;
                    case 'b': out += '\b'; break;
                    case 'f': out += '\f'; break;
                    case 'n': out += '\n'; break;
                    case 'r': out += '\r'; break;
                    case 't': out += '\t'; break;
                    default: return false;  // \u and anything unknown
                }
                start = ++i_;
                continue;
            }
            ++i_;
        }
    }

    // An integer of at most 18 digits (so it fits), not followed by a fraction or exponent.
    bool integer(int64_t& out) {
        bool neg = eat('-');
        size_t start = i_;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        size_t n = i_ - start;
        // Eighteen digits stay below 10^18, well inside int64_t, so the loop below cannot
        // overflow. Leading zeros such as "01" are refused as in JSON, and a lone "-" has no
        // digits and fails.
        if (n == 0 || n > 18 || (n > 1 && s_[start] == '0')) return false;
        // "1.5" or "1e3" give up here instead of being read as 1.
        if (i_ < s_.size() && (s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E')) return false;
        int64_t v = 0;
        for (size_t k = start; k < i_; ++k) v = v * 10 + (s_[k] - '0');
        out = neg ? -v : v;
        return true;
    }

    bool word(std::string_view w) {
        // i_ never passes the end and substr clamps there, so a word cut short by the end of the
        // text simply fails to match.
        if (s_.substr(i_, w.size()) != w) return false;
        i_ += w.size();
        return true;
    }

private:
    std::string_view s_;
    size_t i_ = 0;
};

enum class Kind { String, Integer, Null, Other };

}  // namespace

std::optional<FileMsg> decodeFlatFileMsg(std::string_view text) {
    FlatReader r(text);
    FileMsg m;
    struct StrKey {
        std::string_view name;
        std::string FileMsg::*field;
    };
    static const StrKey strKeys[] = {
        {"type", &FileMsg::type}, {"id", &FileMsg::id},     {"req_id", &FileMsg::reqId},     {"path", &FileMsg::path},
        {"dir", &FileMsg::dir},   {"name", &FileMsg::name}, {"new_name", &FileMsg::newName}, {"chunk", &FileMsg::chunk},
        {"error", &FileMsg::error},
    };
    // Bits 0 to 8 follow strKeys' order; size and offset use bits 20 and 21.
    uint32_t seen = 0;  // known keys met so far (a repeated key goes to the full reader)
    std::string key, sval;
    r.ws();
    if (!r.eat('{')) return std::nullopt;
    r.ws();
    // An empty object "{}" skips the loop and gives a FileMsg with every field empty.
    if (!r.eat('}')) {
        for (;;) {
            if (!r.string(key)) return std::nullopt;
            r.ws();
            if (!r.eat(':')) return std::nullopt;
            r.ws();
            Kind kind = Kind::Other;
            int64_t ival = 0;
            // The first character picks the value's kind; true and false are read but kept as
            // Other.
            char c = r.peek();
            if (c == '"') {
                if (!r.string(sval)) return std::nullopt;
                kind = Kind::String;
            } else if (c == '-' || (c >= '0' && c <= '9')) {
                if (!r.integer(ival)) return std::nullopt;
                kind = Kind::Integer;
            } else if (r.word("null")) {
                kind = Kind::Null;
            } else if (!r.word("true") && !r.word("false")) {
                return std::nullopt;  // nested values and anything else
            }

            bool known = false;
            for (size_t k = 0; k < std::size(strKeys) && !known; ++k) {
                if (key != strKeys[k].name) continue;
                known = true;
                if (seen & (1u << k)) return std::nullopt;
                seen |= 1u << k;
                // A known string key takes only a string or null. A number or boolean there gives
                // up: {"type":5} fails here and then fails in the full reader too.
                if (kind == Kind::String) m.*strKeys[k].field = std::move(sval);
                else if (kind != Kind::Null) return std::nullopt;
            }
            // size and offset take an integer or null; a string such as "size":"5" gives up.
            if (!known && (key == "size" || key == "offset")) {
                uint32_t bit = key == "size" ? 1u << 20 : 1u << 21;
                if (seen & bit) return std::nullopt;
                seen |= bit;
                if (kind == Kind::Integer) (key == "size" ? m.size : m.offset) = ival;
                else if (kind != Kind::Null) return std::nullopt;
            }

            r.ws();
            // After a comma the next token must be a quoted key, so a trailing comma as in
            // {"a":1,} fails.
            if (r.eat(',')) {
                r.ws();
                continue;
            }
            if (r.eat('}')) break;
            return std::nullopt;
        }
    }
    r.ws();
    // Only whitespace may follow the closing brace.
    if (!r.atEnd()) return std::nullopt;
    return m;
}

}  // namespace velkor
