#pragma once
// The text forms of clipboard content on X: file lists as text/uri-list and
// x-special/gnome-copied-files, and STRING's Latin-1. Pure functions, no X connection.
#include <string>
#include <string_view>
#include <vector>

namespace velkor::x11 {

// "file:///a%20b\r\nfile:///c\r\n": one URI per path, CR LF after each.
std::string encodeUriList(const std::vector<std::string>& paths);
// "copy\nfile:///a%20b\nfile:///c".
std::string encodeGnomeCopiedFiles(const std::vector<std::string>& paths);

// Local paths of the file: URIs in a text/uri-list (comments, other schemes, other hosts and
// names that decode to a zero byte are skipped).
std::vector<std::string> decodeUriList(std::string_view list);
// Same for x-special/gnome-copied-files (a first line "copy" or "cut", then URIs).
std::vector<std::string> decodeGnomeCopiedFiles(std::string_view text);

// One path as a file URI, bytes outside the unreserved set and "/" percent-encoded.
std::string fileUri(std::string_view path);

std::string latin1ToUtf8(std::string_view s);
// Characters outside Latin-1 (and invalid UTF-8) become '?'.
std::string utf8ToLatin1(std::string_view s);

}  // namespace velkor::x11
