/*
 * Builds the title, subtitle and initial shown for a remote operator. A small UTF-8 decoder, an
 * encoder and an upper-case table serve the initial only. Upper-casing covers fixed Latin, Greek
 * and Cyrillic ranges and leaves every other code point unchanged.
 */
#include "viewer/viewer_display.h"

#include <cstdint>
#include <vector>

#include "core/strings.h"

namespace velkor {
namespace {

// Decodes the first UTF-8 sequence; `len` gets its length (1 for an invalid byte).
char32_t firstCodePoint(std::string_view s, size_t& len) {
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(0);
    // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is
    // 4, while a continuation byte or 0xF8 and above gives 0. For example, 0xD0 >> 5 is 6, so n is
    // 2.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // A sequence cut short by the end of the text also counts as invalid, one byte long.
    if (n == 0 || n > s.size()) {
        len = 1;
        return 0xFFFD;
    }
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t i = 1; i < n; ++i) {
        // Only the 10xxxxxx pattern of each continuation byte is checked.
        if ((b(i) & 0xC0) != 0x80) {
            len = 1;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits: D0 B0 gives (0x10 << 6) | 0x30 = 0x430.
        cp = (cp << 6) | (b(i) & 0x3F);
    }
    len = n;
    return cp;
}

std::string encodeUtf8(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

char32_t upper(char32_t c) {
    if (c >= U'a' && c <= U'z') return c - 0x20;
    // 0xF7 is the division sign, which has no upper-case form.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;  // Latin-1
    if (c == 0xFF) return 0x178;
    if (c >= 0x100 && c <= 0x17F && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
        // Latin Extended-A pairs: upper case on even code points, except 0x139..0x148 and
        // 0x179..0x17E, where it is on odd ones.
        bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        // For example, 0x101 is odd outside the odd-upper ranges, so it is lower case and maps to
        // 0x100; 0x13A is even inside 0x139..0x148, so it maps to 0x139.
        bool isLower = oddUpper ? (c % 2 == 0) : (c % 2 == 1);
        return isLower ? c - 1 : c;
    }
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;  // Greek
    if (c == 0x3C2) return 0x3A3;                                  // final sigma
    if (c >= 0x430 && c <= 0x44F) return c - 0x20;                 // Cyrillic а..я
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;                 // ѐ..џ
    // From 0x460, odd code points are the lower case of a pair, except the combining marks
    // 0x483..0x489, which are left alone.
    if (c >= 0x460 && c <= 0x4BF && c % 2 == 1 && !(c >= 0x483 && c <= 0x489)) return c - 1;
    return c;
}

}  // namespace

std::string firstCharUpper(std::string_view text) {
    if (text.empty()) return {};
    size_t len = 0;
    char32_t cp = firstCodePoint(text, len);
    // An invalid lead byte comes back as that one raw byte, not as U+FFFD. A real U+FFFD in the
    // text decodes with length 3, so it still goes through encodeUtf8.
    if (cp == 0xFFFD && len == 1 && static_cast<unsigned char>(text[0]) >= 0x80) return std::string(text.substr(0, 1));
    return encodeUtf8(upper(cp));
}

viewerDisplay formatViewerDisplay(std::string_view viewerID, const profileInfo& profile) {
    std::string profileID = trim(profile.agentID);
    // The profile's agent ID wins over the viewer ID as the shown ID.
    std::string shownID = profileID.empty() ? trim(viewerID) : profileID;

    std::vector<std::string> parts;
    for (const std::string* p : {&profile.lastName, &profile.firstName, &profile.middleName}) {
        std::string t = trim(*p);
        if (!t.empty()) parts.push_back(std::move(t));
    }
    std::string title = trim(join(parts, " "));
    if (title.empty()) title = trim(profile.nickname);
    if (title.empty()) title = shownID;
    if (title.empty()) title = "Неизвестный";

    viewerDisplay d;
    // For example, with no name parts or nickname and agent ID "a1", the title is "a1" and the
    // subtitle is empty; with nickname "Ann", the subtitle becomes "ID a1".
    d.subtitle = !shownID.empty() && shownID != title ? "ID " + shownID : "";
    d.initial = title.empty() ? "?" : firstCharUpper(title);
    d.title = std::move(title);
    return d;
}

}  // namespace velkor
