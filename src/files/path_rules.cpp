/*
 * Lexical path handling for Windows and POSIX styles: cleaning, joining, parent and base names,
 * making paths absolute against a home folder, rename targets and file-name cleaning, without
 * touching the file system. Both styles share cleanElements, which drops empty and "." parts and
 * folds ".." into the part before it. The Windows functions first turn every "/" into "\" and
 * split off the volume, so cleaning never alters "C:" or "\\server\share".
 */
#include "files/path_rules.h"

#include <algorithm>
#include <vector>

#include "core/strings.h"

namespace velkor {
namespace {

bool isSlash(char c) { return c == '/' || c == '\\'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Cleans `rest` (a path without volume) whose separator is `sep`.
std::string cleanElements(std::string_view rest, char sep) {
    // For example "/a/./b/../c//" gives "/a/c", "../x/.." gives "..", "/.." gives "/" and an empty
    // rest gives ".".
    bool rooted = !rest.empty() && rest[0] == sep;
    std::vector<std::string_view> out;
    size_t i = 0;
    // The <= lets the final part after the last separator be read; i then runs past the end and
    // the loop stops.
    while (i <= rest.size()) {
        size_t j = rest.find(sep, i);
        if (j == std::string_view::npos) j = rest.size();
        std::string_view el = rest.substr(i, j - i);
        i = j + 1;
        if (el.empty() || el == ".") continue;
        if (el == "..") {
            // A kept ".." is never cancelled by another, so "../.." stays "../..".
            if (!out.empty() && out.back() != "..") {
                out.pop_back();
            } else if (!rooted) {
                out.push_back(el);  // a relative path keeps leading ".."
            }
            continue;
        }
        out.push_back(el);
    }
    std::string s = rooted ? std::string(1, sep) : std::string();
    for (size_t k = 0; k < out.size(); ++k) {
        if (k) s += sep;
        s += out[k];
    }
    if (s.empty()) s = ".";
    return s;
}

// Length of the volume at the start of a backslashed Windows path: "C:" or "\\server\share".
size_t windowsVolumeLen(std::string_view p) {
    // "C:" gives 2. For "\\srv\share\x" the server ends at index 5 and the share at index 11, so
    // the volume is "\\srv\share"; "\\srv" and "\\srv\" give 0.
    if (p.size() >= 2 && isLetter(p[0]) && p[1] == ':') return 2;
    if (p.size() >= 5 && p[0] == '\\' && p[1] == '\\' && p[2] != '\\') {
        size_t server = p.find('\\', 2);
        if (server == std::string_view::npos || server + 1 >= p.size() || p[server + 1] == '\\') return 0;
        size_t share = p.find('\\', server + 1);
        return share == std::string_view::npos ? p.size() : share;
    }
    return 0;
}

bool isWindowsAbsolute(std::string_view p) {
    // "C:foo" is relative to that drive's current folder, so only "C:\" and UNC share paths count
    // as absolute.
    if (p.size() >= 3 && isLetter(p[0]) && p[1] == ':' && p[2] == '\\') return true;
    return p.size() >= 2 && p[0] == '\\' && p[1] == '\\' && windowsVolumeLen(p) > 0;
}

std::string toBackslashes(std::string_view p) {
    std::string s(p);
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

}  // namespace

std::string sanitizeFileName(std::string_view name) {
    // For example " ../a?b. " trims to "../a?b.", keeps the last part "a?b.", loses the trailing
    // dot and turns "?" into "_", giving "a_b"; a name of only dots and spaces gives empty.
    std::string s = trim(name);
    while (!s.empty() && isSlash(s.back())) s.pop_back();
    size_t cut = s.find_last_of("/\\");
    if (cut != std::string::npos) s.erase(0, cut + 1);
    size_t b = s.find_first_not_of(". ");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(". ");
    s = s.substr(b, e - b + 1);
    for (char& c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        // Control bytes below 0x20 and the characters Windows forbids in names become "_"; bytes
        // of 0x80 and above, as in UTF-8, are kept.
        if (u < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) c = '_';
    }
    return trim(s);
}

// ---- Windows ----

std::string cleanWindowsPath(std::string_view path) {
    std::string p = toBackslashes(path);
    size_t vol = windowsVolumeLen(p);
    std::string_view rest = std::string_view(p).substr(vol);
    // A bare share root is answered unchanged, since cleaning its empty rest would append ".".
    if (rest.empty() && vol > 2) return p;  // "\\server\share"
    return p.substr(0, vol) + cleanElements(rest, '\\');
}

std::string windowsJoin(std::string_view dir, std::string_view name) {
    if (dir.empty()) return cleanWindowsPath(name);
    if (name.empty()) return cleanWindowsPath(dir);
    return cleanWindowsPath(std::string(dir) + "\\" + std::string(name));
}

std::string normalizeWindowsPath(std::string_view path, std::string_view home) {
    std::string p = toBackslashes(trim(path));
    if (p.empty()) return {};
    // "C:" alone means that drive's root.
    if (p.size() == 2 && p[1] == ':') p += '\\';
    if (!isWindowsAbsolute(p)) {
        std::string base = trim(home);
        // Relative paths are joined to home, or to "C:\" when home is blank.
        if (base.empty()) base = "C:\\";
        return windowsJoin(base, p);
    }
    return cleanWindowsPath(p);
}

std::string windowsParent(std::string_view path) {
    std::string p = toBackslashes(path);
    size_t vol = windowsVolumeLen(p);
    std::string_view rest = std::string_view(p).substr(vol);
    size_t cut = rest.rfind('\\');
    // "C:\a\b" gives dir "\a\" and parent "C:\a"; "\\srv\share\x" gives dir "\" and parent
    // "\\srv\share\".
    std::string dir = cut == std::string_view::npos ? std::string() : std::string(rest.substr(0, cut + 1));
    if (dir.empty() && vol > 2) return p.substr(0, vol);
    return p.substr(0, vol) + cleanElements(dir, '\\');
}

std::string windowsBaseName(std::string_view path) {
    std::string p = toBackslashes(path);
    while (!p.empty() && p.back() == '\\') p.pop_back();
    p.erase(0, windowsVolumeLen(p));
    size_t cut = p.rfind('\\');
    if (cut != std::string::npos) p.erase(0, cut + 1);
    // A volume root such as "C:\" or "\\srv\share" leaves nothing and answers "\".
    return p.empty() ? "\\" : p;
}

bool isWindowsDeleteRoot(std::string_view path) {
    std::string p = trim(path);
    // Drive roots in either slash style, and UNC share roots with or without one trailing
    // backslash, count as roots.
    if (p.size() == 3 && isLetter(p[0]) && p[1] == ':' && isSlash(p[2])) return true;
    p = toBackslashes(p);
    size_t vol = windowsVolumeLen(p);
    if (vol <= 2 || p[0] != '\\') return false;
    std::string_view rest = std::string_view(p).substr(vol);
    return rest.empty() || rest == "\\";
}

RenameTarget windowsRenameTarget(std::string_view normalizedPath, std::string_view cleanName) {
    std::string target = windowsJoin(windowsParent(normalizedPath), cleanName);
    // Compared without regard to case, so a target that differs from the path only in case counts
    // as the same.
    return {target, equalFold(target, normalizedPath)};
}

std::vector<DriveRoot> parseWindowsDriveStrings(std::u16string_view buffer) {
    std::vector<DriveRoot> out;
    size_t i = 0;
    while (i < buffer.size()) {
        // The buffer holds NUL-terminated roots such as "C:\" ended by an empty string; a missing
        // final NUL still yields the last root.
        size_t end = buffer.find(u'\0', i);
        if (end == std::u16string_view::npos) end = buffer.size();
        std::string root = toBackslashes(utf16ToUtf8(buffer.substr(i, end - i)));
        i = end + 1;
        if (root.empty()) break;  // an empty string ends the list
        std::string name = root;
        // The name drops the trailing backslash, so "C:\" is named "C:".
        if (name.size() > 1 && name.back() == '\\') name.pop_back();
        out.push_back({name, root});
    }
    // stable_sort keeps buffer order among names that are equal after lower-casing.
    std::stable_sort(out.begin(), out.end(), [](const DriveRoot& a, const DriveRoot& b) { return toLower(a.name) < toLower(b.name); });
    return out;
}

// ---- POSIX ----

std::string cleanPosixPath(std::string_view path) { return cleanElements(path, '/'); }

std::string posixJoin(std::string_view dir, std::string_view name) {
    if (dir.empty()) return cleanPosixPath(name);
    if (name.empty()) return cleanPosixPath(dir);
    return cleanPosixPath(std::string(dir) + "/" + std::string(name));
}

std::string normalizePosixPath(std::string_view path, std::string_view home) {
    std::string p = trim(path);
    if (p.empty()) return {};
    // Relative paths are joined to home, or to "/" when home is blank or itself relative.
    if (p[0] != '/') {
        std::string base = trim(home);
        if (base.empty() || base[0] != '/') base = "/";
        return posixJoin(base, p);
    }
    return cleanPosixPath(p);
}

std::string posixParent(std::string_view path) {
    // "/a/b" gives "/a", "/a" gives "/", and a name with no slash gives ".".
    size_t cut = path.rfind('/');
    if (cut == std::string_view::npos) return ".";
    return cleanPosixPath(path.substr(0, cut + 1));
}

std::string posixBaseName(std::string_view path) {
    std::string p(path);
    while (!p.empty() && p.back() == '/') p.pop_back();
    // Only slashes left means the root, so "///" gives "/", while "" gives ".".
    if (p.empty()) return path.empty() ? "." : "/";
    size_t cut = p.rfind('/');
    return cut == std::string::npos ? p : p.substr(cut + 1);
}

RenameTarget posixRenameTarget(std::string_view normalizedPath, std::string_view cleanName) {
    std::string target = posixJoin(posixParent(normalizedPath), cleanName);
    // Compared byte for byte, unlike the Windows form.
    return {target, target == normalizedPath};
}

}  // namespace velkor
