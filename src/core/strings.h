#pragma once
// Small text helpers shared by every area.
#include <string>
#include <string_view>
#include <vector>

namespace velkor {

// Removes Unicode-agnostic ASCII white space (space, \t, \n, \v, \f, \r) at both ends.
std::string trim(std::string_view s);
std::string toLower(std::string_view s);  // ASCII only
std::string toUpper(std::string_view s);  // ASCII only
bool equalFold(std::string_view a, std::string_view b);  // ASCII case-insensitive equality
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
std::vector<std::string> split(std::string_view s, std::string_view sep);  // keeps empty fields
std::string join(const std::vector<std::string>& parts, std::string_view sep);
// Go's %q: a double-quoted text with Go escapes (\a \b \f \n \r \t \v \\ \", \xNN for invalid
// UTF-8 bytes, \uXXXX / \UXXXXXXXX for non-printable code points).
std::string goQuote(std::string_view s);
// Percent-encoding for URL query values and path segments (RFC 3986 unreserved kept).
std::string urlEncode(std::string_view s);
// UTF-8 <-> UTF-16 (invalid input replaced by U+FFFD).
std::u16string utf8ToUtf16(std::string_view s);
std::string utf16ToUtf8(std::u16string_view s);

}  // namespace velkor
