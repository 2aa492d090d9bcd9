/*
 * Checks a new password against its confirmation and maps each verdict to the page's message.
 * checkNewPassword trims both texts and tests in a fixed order: both empty, mismatch, length, then
 * character classes. It returns the first failing verdict, and only accept carries the trimmed
 * password. codePoints decodes UTF-8 leniently so that length and classes count characters, not
 * bytes.
 */
#include "desktop/password_rules.h"

#include <cstdint>
#include <vector>

#include "core/strings.h"

namespace velkor {
namespace {

// Code points of a UTF-8 text; a byte that does not start a valid sequence is one code point.
std::vector<uint32_t> codePoints(std::string_view s) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx
        // is 4. A continuation byte or 0xF8 and above gives 0, which is treated as invalid.
        size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        bool valid = len > 0 && i + len <= s.size();
        for (size_t k = 1; valid && k < len; ++k) valid = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        if (!valid) {
            // An invalid byte keeps its own value, which is at least 0x80, so the class test
            // counts it as a special character.
            out.push_back(b);
            ++i;
            continue;
        }
        // The mask keeps the lead byte's payload bits. For "é" (C3 A9): 0xC3 & 0x1F = 0x03, then
        // (0x03 << 6) | (0xA9 & 0x3F) = 0xE9.
        uint32_t cp = len == 1 ? b : b & (0x7F >> len);
        for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += len;
    }
    return out;
}

}  // namespace

passwordCheck checkNewPassword(std::string_view password, std::string_view confirmation) {
    std::string pwd = trim(password);
    std::string conf = trim(confirmation);
    // Both empty is tested before the comparison, so clearing needs no matching text. One empty
    // and one not falls through to mismatch.
    if (pwd.empty() && conf.empty()) return {passwordVerdict::clear, {}};
    if (pwd != conf) return {passwordVerdict::mismatch, {}};
    auto cps = codePoints(pwd);
    // Length is counted in code points, so eight Cyrillic letters (16 bytes) count as 8 and pass
    // this step.
    if (cps.size() < 8) return {passwordVerdict::tooShort, {}};
    bool upper = false, lower = false, digit = false, special = false;
    for (uint32_t c : cps) {
        // The classes are exclusive, and anything that is not an ASCII letter or digit (space,
        // accented letter, invalid byte) sets special.
        if (c >= 'A' && c <= 'Z') upper = true;
        else if (c >= 'a' && c <= 'z') lower = true;
        else if (c >= '0' && c <= '9') digit = true;
        else special = true;
    }
    if (!(upper && lower && digit && special)) return {passwordVerdict::missingClasses, {}};
    return {passwordVerdict::accept, pwd};
}

std::string passwordVerdictMessage(passwordVerdict v) {
    switch (v) {
        case passwordVerdict::clear: return kPasswordCleared;
        case passwordVerdict::mismatch: return "Пароли не совпадают";
        case passwordVerdict::tooShort: return "Минимум 8 символов";
        case passwordVerdict::missingClasses: return "Нужны: заглавная, строчная, цифра и спецсимвол";
        case passwordVerdict::accept: return "ok";
    }
    // This is reached only for a value outside the enumerators.
    return "ok";
}

}  // namespace velkor
