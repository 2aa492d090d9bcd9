/*
 * Implements Base64 and hex by hand: encoders work on bytes, and decoders validate every character
 * and report the byte position of the first bad one.
 */
#include "core/encoding.h"

#include <array>

#include <fmt/format.h>

namespace velkor {
namespace {
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// -1 marks a non-hex character; both letter cases are accepted.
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
        // Packs three bytes into 24 bits read as four 6-bit alphabet indices: "Man" (77, 97, 110)
        // is 0x4D616E, indices 19, 22, 5, 46, giving "TWFu".
        uint32_t v = (uint32_t(d[i]) << 16) | (uint32_t(d[i + 1]) << 8) | d[i + 2];
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += kB64[v & 63];
    }
    // One leftover byte yields two characters and "==", two yield three characters and "=".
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
    // 0..63 for the alphabet, 64 for '=', 255 for anything else.
    static const auto table = [] {
        std::array<uint8_t, 256> tb{};
        tb.fill(255);
        for (int i = 0; i < 64; ++i) tb[static_cast<uint8_t>(kB64[i])] = uint8_t(i);
        tb['='] = 64;
        return tb;
    }();
    auto bad = [](size_t pos) { return Error(fmt::format("illegal base64 data at input byte {}", pos)); };
    // The reported position is the start of the incomplete group, so six characters report byte 4.
    if (t.size() % 4 != 0) return bad(t.size() - t.size() % 4);
    // Sized for full groups; padding makes the result shorter, so it is trimmed to what was
    // written.
    std::string out(t.size() / 4 * 3, '\0');
    char* o = out.data();
    const auto* in = reinterpret_cast<const uint8_t*>(t.data());
    size_t n = t.size();
    for (size_t i = 0; i < n; i += 4) {
        uint8_t a = table[in[i]], b = table[in[i + 1]], c = table[in[i + 2]], d = table[in[i + 3]];
        // The OR is below 64 only when all four characters are alphabet characters.
        if ((a | b | c | d) < 64) {
            uint32_t w = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | d;
            *o++ = char(w >> 16);
            *o++ = char(w >> 8);
            *o++ = char(w);
            continue;
        }
        // Padding is allowed only in the last group: "xx==" or "xxx=".
        for (size_t k = 0; k < 2; ++k)
            if (table[in[i + k]] >= 64) return bad(i + k);
        bool last = i + 4 == n;
        if (c == 64) {
            // "xx==" is valid only as the last group; "xx=y" reports byte i+3, and "xx==" before
            // the end reports byte i+2.
            if (!last || d != 64) return bad(d != 64 ? i + 3 : i + 2);
            uint32_t w = (uint32_t(a) << 18) | (uint32_t(b) << 12);
            *o++ = char(w >> 16);
        } else if (c == 255) {
            return bad(i + 2);
        } else if (d == 64 && last) {
            uint32_t w = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6);
            *o++ = char(w >> 16);
            *o++ = char(w >> 8);
        } else {
            // Reached for an invalid fourth character, or for "xxx=" before the last group.
            return bad(i + 3);
        }
    }
    out.resize(size_t(o - out.data()));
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
        // Reports the first invalid digit of the pair, so "0g" reports position 1.
        if (a < 0 || b < 0) return Error(fmt::format("encoding/hex: invalid byte at position {}", a < 0 ? i : i + 1));
        out += char((a << 4) | b);
    }
    return out;
}

}  // namespace velkor
