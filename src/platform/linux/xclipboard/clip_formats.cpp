/*
 * Converts clipboard content between its X text forms. File lists are encoded as file URIs, either
 * CR LF separated or after a "copy" line. Both decoders share decodeLines, which strips CR,
 * optionally skips the first line, drops blank and '#' lines and keeps only local file URIs,
 * percent-decoded by pathOfFileUri. The Latin-1 converters map single bytes to two-byte UTF-8 and
 * back, replacing what Latin-1 cannot hold with '?'.
 */
#include "platform/linux/xclipboard/clip_formats.h"

#include "core/strings.h"

namespace velkor::x11 {
namespace {

// '/' is kept literal so that path separators stay readable in the URI.
bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "file:///p", "file://localhost/p" and "file:/p" give the decoded path; anything else "".
std::string pathOfFileUri(std::string_view uri) {
    std::string_view rest;
    if (startsWith(uri, "file://")) {
        rest = uri.substr(7);
        // Removing 9 characters keeps the slash: "localhost/p" becomes "/p".
        if (startsWith(rest, "localhost/")) rest.remove_prefix(9);
        if (!startsWith(rest, "/")) return {};  // another host
    } else if (startsWith(uri, "file:/")) {
        // Keeps the leading slash: "file:/p" becomes "/p".
        rest = uri.substr(5);
    } else {
        return {};
    }
    std::string out;
    for (size_t i = 0; i < rest.size(); ++i) {
        // A '%' not followed by two hex digits is copied literally, so "%zz" stays "%zz", while
        // "%41" decodes to 'A'.
        if (rest[i] == '%' && i + 2 < rest.size() && hexValue(rest[i + 1]) >= 0 && hexValue(rest[i + 2]) >= 0) {
            out.push_back(char(hexValue(rest[i + 1]) * 16 + hexValue(rest[i + 2])));
            i += 2;
        } else {
            out.push_back(rest[i]);
        }
    }
    // A path containing a zero byte is rejected whole.
    if (out.find('\0') != std::string::npos) return {};
    return out;
}

std::vector<std::string> decodeLines(std::string_view text, bool skipFirst) {
    std::vector<std::string> out;
    bool first = true;
    for (std::string line : split(text, "\n")) {
        // Stripping the CR lets CR LF separated lists decode like LF ones.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The first line ("copy" or "cut") is skipped even when blank.
        if (first && skipFirst) {
            first = false;
            continue;
        }
        first = false;
        std::string t = trim(line);
        if (t.empty() || t[0] == '#') continue;
        std::string p = pathOfFileUri(t);
        // Paths that are empty or only whitespace are dropped.
        if (!trim(p).empty()) out.push_back(std::move(p));
    }
    return out;
}

}  // namespace

std::string fileUri(std::string_view path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path) {
        if (unreserved(c)) {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            // Example: a space (0x20) becomes "%20" and 0xE9 becomes "%E9".
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string encodeUriList(const std::vector<std::string>& paths) {
    std::string out;
    // Every URI, the last included, is followed by CR LF.
    for (const auto& p : paths) out += fileUri(p) + "\r\n";
    return out;
}

std::string encodeGnomeCopiedFiles(const std::vector<std::string>& paths) {
    std::string out = "copy";
    // Newlines separate URIs, with no trailing newline.
    for (const auto& p : paths) out += "\n" + fileUri(p);
    return out;
}

std::vector<std::string> decodeUriList(std::string_view list) { return decodeLines(list, false); }

std::vector<std::string> decodeGnomeCopiedFiles(std::string_view text) { return decodeLines(text, true); }

std::string latin1ToUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (c < 0x80) {
            out.push_back(char(c));
        } else {
            // Example: 0xE9 becomes the two bytes 0xC3 0xA9.
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string utf8ToLatin1(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        if (c < 0x80) {
            out.push_back(char(c));
            ++i;
            continue;
        }
        // The sequence length comes from the lead byte; a stray continuation byte (0x80-0xBF) gets
        // length 1 and is treated as invalid.
        size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        // A sequence cut off by the end of the string is invalid; only its first byte is consumed,
        // so the rest is rechecked.
        bool valid = len > 1 && i + len <= s.size();
        uint32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; valid && k < len; ++k) {
            unsigned char cc = s[i + k];
            if ((cc & 0xC0) != 0x80) valid = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!valid) {
            out.push_back('?');
            ++i;
            continue;
        }
        // Only code points 0x80-0xFF map to one byte; larger ones and overlong encodings of ASCII
        // become '?'.
        out.push_back(cp >= 0x80 && cp <= 0xFF ? char(cp) : '?');
        i += len;
    }
    return out;
}

}  // namespace velkor::x11
