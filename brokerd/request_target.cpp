/*
 * Splits a request target at its first '?' and percent-decodes the path and each query key and
 * value into the caller's outputs. The path keeps '+' as it is, while query parts read '+' as a
 * space, and a later duplicate key overwrites the earlier value.
 */
#include "request_target.h"

namespace velkor::broker {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool percentDecode(std::string_view in, bool plusIsSpace, std::string& out) {
    out.clear();
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '%') {
            // A '%' needs two characters after it: for "a%2" (size 3) the '%' sits at 1, and 1 + 2
            // >= 3 rejects the target.
            if (i + 2 >= in.size()) return false;
            int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
            if (hi < 0 || lo < 0) return false;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return true;
}

}  // namespace

bool parseTarget(std::string_view target, std::string& path, std::map<std::string, std::string>& query) {
    auto q = target.find('?');
    if (!percentDecode(target.substr(0, q), false, path)) return false;
    if (q == std::string_view::npos) return true;
    std::string_view rest = target.substr(q + 1);
    while (!rest.empty()) {
        auto amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        // Empty pairs, as in "a=1&&b=2" or after a trailing '&', are skipped; a key without '='
        // gets an empty value.
        if (pair.empty()) continue;
        auto eq = pair.find('=');
        std::string key, value;
        if (!percentDecode(pair.substr(0, eq), true, key)) return false;
        if (eq != std::string_view::npos && !percentDecode(pair.substr(eq + 1), true, value)) return false;
        query[key] = std::move(value);
    }
    return true;
}

}  // namespace velkor::broker
