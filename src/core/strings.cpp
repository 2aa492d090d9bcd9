/*
 * ASCII text helpers plus UTF-8 handling. decodeRune is the one validating decoder: goQuote and
 * utf8ToUtf16 walk their input through it and step one byte past each invalid sequence, turning
 * that byte into a \xNN escape or U+FFFD. appendUtf8 is the shared encoder for goQuote and
 * utf16ToUtf8. The case and white-space helpers touch only ASCII bytes, so multibyte UTF-8
 * sequences pass through them unchanged.
 */
#include "core/strings.h"

#include <cstdint>

namespace velkor {
namespace {
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Decodes one UTF-8 code point at s[i]; answers the code point and its length, or -1 and 1
// for an invalid sequence.
std::pair<int32_t, size_t> decodeRune(std::string_view s, size_t i) {
    // Callers keep i < s.size(). A lead byte below 0x80 is plain ASCII of length 1.
    auto b0 = static_cast<uint8_t>(s[i]);
    if (b0 < 0x80) return {b0, 1};
    size_t need;
    int32_t cp, min;
    // The lead-byte pattern (110xxxxx, 1110xxxx or 11110xxx) gives the sequence length, the
    // payload bits kept and the smallest code point that length may carry. A continuation byte or
    // 0xF8 and up as a lead is invalid.
    if ((b0 & 0xE0) == 0xC0) { need = 2; cp = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { need = 3; cp = b0 & 0x0F; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { need = 4; cp = b0 & 0x07; min = 0x10000; }
    else return {-1, 1};
    // A sequence cut off by the end of the text is invalid, so only its first byte is consumed.
    if (i + need > s.size()) return {-1, 1};
    for (size_t k = 1; k < need; ++k) {
        auto b = static_cast<uint8_t>(s[i + k]);
        if ((b & 0xC0) != 0x80) return {-1, 1};
        // Each continuation byte adds six bits. For E2 82 AC, cp goes 0x2, then 0x82, then 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms (C0 80 would give 0, below the minimum 0x80), values past U+10FFFF
    // and UTF-16 surrogate halves.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {-1, 1};
    return {cp, need};
}

void appendUtf8(std::string& out, int32_t cp) {
    // Expects a valid scalar value and picks 1 to 4 bytes by the same ranges decodeRune accepts,
    // e.g. 0x20AC becomes E2 82 AC.
    if (cp < 0x80) out += char(cp);
    else if (cp < 0x800) { out += char(0xC0 | (cp >> 6)); out += char(0x80 | (cp & 0x3F)); }
    else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12)); out += char(0x80 | ((cp >> 6) & 0x3F)); out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18)); out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F)); out += char(0x80 | (cp & 0x3F));
    }
}

// Go's strconv.IsPrint approximation: printable unless a control or format/separator rune.
bool isPrintRune(int32_t cp) {
    if (cp < 0x20 || cp == 0x7F) return false;
    if (cp >= 0x80 && cp < 0xA0) return false;
    if (cp == 0xAD) return false;  // soft hyphen
    if (cp >= 0x2028 && cp <= 0x2029) return false;
    if (cp >= 0x200B && cp <= 0x200F) return false;
    if (cp >= 0x202A && cp <= 0x202E) return false;
    if (cp >= 0x2060 && cp <= 0x206F) return false;
    if (cp == 0xFEFF) return false;
    if (cp >= 0xFFF9 && cp <= 0xFFFB) return false;
    if (cp >= 0xE000 && cp <= 0xF8FF) return false;  // private use
    if (cp == 0xFFFE || cp == 0xFFFF) return false;
    return true;
}
}  // namespace

// Both ends move inward over white space. Empty or all-space input leaves b == e and gives an
// empty string.
std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && isSpace(s[b])) ++b;
    while (e > b && isSpace(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

std::string toLower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = lower(c);
    return out;
}

std::string toUpper(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = upper(c);
    return out;
}

bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// substr clamps at the end of s, so a prefix longer than s compares unequal, and an empty prefix
// always matches.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// An empty separator returns s whole as one field. Otherwise adjacent or edge separators yield
// empty fields: split(",a,,b", ",") gives "", "a", "", "b", and an empty s gives one empty field.
std::vector<std::string> split(std::string_view s, std::string_view sep) {
    std::vector<std::string> out;
    if (sep.empty()) {
        out.emplace_back(s);
        return out;
    }
    size_t pos = 0;
    for (;;) {
        size_t next = s.find(sep, pos);
        if (next == std::string_view::npos) {
            out.emplace_back(s.substr(pos));
            return out;
        }
        out.emplace_back(s.substr(pos, next - pos));
        pos = next + sep.size();
    }
}

// The separator goes only between parts, so a single part comes back as is and no parts give an
// empty string.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

// Invalid bytes become \xNN one at a time, and the named escapes are checked next. Printable runes
// are then copied as UTF-8, and the rest are escaped by size.
std::string goQuote(std::string_view s) {
    static const char* hex = "0123456789abcdef";
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        auto [cp, len] = decodeRune(s, i);
        if (cp < 0) {
            auto b = static_cast<uint8_t>(s[i]);
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
            i += 1;
            continue;
        }
        i += len;
        switch (cp) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\a': out += "\\a"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\v': out += "\\v"; continue;
            default: break;
        }
        if (isPrintRune(cp)) {
            appendUtf8(out, cp);
        } else if (cp < 0x20 || cp == 0x7F) {
            out += "\\x";
            out += hex[cp >> 4];
            out += hex[cp & 15];
        } else if (cp < 0x10000) {
            out += "\\u";
            for (int sh = 12; sh >= 0; sh -= 4) out += hex[(cp >> sh) & 15];
        } else {
            out += "\\U";
            for (int sh = 28; sh >= 0; sh -= 4) out += hex[(cp >> sh) & 15];
        }
    }
    out += '"';
    return out;
}

std::string urlEncode(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Iterating as unsigned char keeps bytes of 0x80 and up non-negative for the shift and mask.
    // Every byte outside the unreserved set becomes %XX, so a space gives %20 and é gives %C3%A9.
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Invalid bytes become U+FFFD one byte at a time. Code points above U+FFFF split into a surrogate
// pair: U+1F600 minus 0x10000 is 0xF600, giving D83D then DE00.
std::u16string utf8ToUtf16(std::string_view s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        auto [cp, len] = decodeRune(s, i);
        i += len;
        if (cp < 0) cp = 0xFFFD;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += char16_t(cp);
        }
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        int32_t cp = s[i];
        // A high surrogate joins a following low surrogate into one code point. A lone high or low
        // surrogate becomes U+FFFD, so appendUtf8 never gets a surrogate value.
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
                ++i;
            } else {
                cp = 0xFFFD;
            }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        appendUtf8(out, cp);
    }
    return out;
}

}  // namespace velkor
