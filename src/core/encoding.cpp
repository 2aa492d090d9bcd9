#include "core/encoding.h"

#include <fmt/format.h>

namespace velkor {
namespace {
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
int b64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string base64Encode(std::span<const uint8_t> d) {
    std::string out;
    out.reserve((d.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= d.size(); i += 3) {
        uint32_t v = (uint32_t(d[i]) << 16) | (uint32_t(d[i + 1]) << 8) | d[i + 2];
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += kB64[v & 63];
    }
    size_t rest = d.size() - i;
    if (rest == 1) {
        uint32_t v = uint32_t(d[i]) << 16;
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        uint32_t v = (uint32_t(d[i]) << 16) | (uint32_t(d[i + 1]) << 8);
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string base64Encode(std::string_view data) { return base64Encode(bytesOf(data)); }

Result<std::string> base64Decode(std::string_view t) {
    if (t.size() % 4 != 0) return Error(fmt::format("illegal base64 data at input byte {}", t.size() - t.size() % 4));
    std::string out;
    out.reserve(t.size() / 4 * 3);
    for (size_t i = 0; i < t.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = t[i + k];
            if (c == '=' && i + 4 == t.size() && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) return Error(fmt::format("illegal base64 data at input byte {}", i + k));
            v[k] = b64Value(c);
            if (v[k] < 0) return Error(fmt::format("illegal base64 data at input byte {}", i + k));
        }
        uint32_t w = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
        out += char(w >> 16);
        if (pad < 2) out += char((w >> 8) & 0xFF);
        if (pad < 1) out += char(w & 0xFF);
    }
    return out;
}

std::string hexEncode(std::span<const uint8_t> d) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(d.size() * 2);
    for (uint8_t b : d) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

std::string hexEncode(std::string_view data) { return hexEncode(bytesOf(data)); }

Result<std::string> hexDecode(std::string_view t) {
    if (t.size() % 2 != 0) return Error("encoding/hex: odd length hex string");
    std::string out;
    out.reserve(t.size() / 2);
    for (size_t i = 0; i < t.size(); i += 2) {
        int a = hexValue(t[i]), b = hexValue(t[i + 1]);
        if (a < 0 || b < 0) return Error(fmt::format("encoding/hex: invalid byte at position {}", a < 0 ? i : i + 1));
        out += char((a << 4) | b);
    }
    return out;
}

}  // namespace velkor
