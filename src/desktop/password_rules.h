#pragma once
// The rules a new access password must meet before it is stored.
#include <string>
#include <string_view>

namespace velkor {

enum class passwordVerdict { clear, mismatch, tooShort, missingClasses, accept };

struct passwordCheck {
    passwordVerdict verdict;
    std::string password;  // trimmed; what gets hashed when accepted
};

// Both trimmed; both empty clears; they must match; at least 8 code points; at least one Latin
// capital, one Latin small letter, one digit and one other character (any non-ASCII letter or
// inner blank counts as "other"). Bytes that are not UTF-8 count one code point each.
passwordCheck checkNewPassword(std::string_view password, std::string_view confirmation);

// The message the page shows for a verdict ("ok" when accepted).
std::string passwordVerdictMessage(passwordVerdict v);

inline constexpr const char* kPasswordCleared = "Пароль очищен";
inline constexpr const char* kSaltFailed = "Ошибка генерации соли";

}  // namespace velkor
