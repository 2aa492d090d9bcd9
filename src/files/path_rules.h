#pragma once
// Pure path rules for the two systems an operator may browse: Windows paths (drive letters,
// UNC shares, either slash) and POSIX paths. Nothing here touches the disk.
#include <string>
#include <string_view>
#include <vector>

namespace velkor {

// A file name fit to be created inside a folder: the last path element of `name` (either slash
// counts), leading and trailing dots and blanks removed, control characters and <>:"/\|?*
// replaced by '_', trimmed. The result may be empty; it never contains a separator and is
// never "." or "..".
std::string sanitizeFileName(std::string_view name);

// The target of renaming `path` (already normalised) to `cleanName`, and whether it names the
// same entry (then nothing is to be done).
struct RenameTarget {
    std::string path;
    bool same = false;
};

// ---- Windows rules ----
// Trim, slashes to backslashes, "D:" means "D:\", a path that is not absolute (drive + colon +
// separator, or \\server\share) is joined onto `home` ("C:\" when blank), then cleaned lexically.
std::string normalizeWindowsPath(std::string_view path, std::string_view home);
// Lexical clean of a path with backslashes: volume kept, repeated separators collapsed, "."
// dropped, ".." removes its parent (never the volume), no trailing separator except at a root.
std::string cleanWindowsPath(std::string_view path);
std::string windowsJoin(std::string_view dir, std::string_view name);
std::string windowsParent(std::string_view path);
std::string windowsBaseName(std::string_view path);
// "C:\", "c:/" (three characters). Also true for a normalised share root "\\server\share".
bool isWindowsDeleteRoot(std::string_view path);
RenameTarget windowsRenameTarget(std::string_view normalizedPath, std::string_view cleanName);
// The drive roots in a buffer of zero-terminated strings as the system's logical-drive query
// fills it ("C:\", "D:\", ..., then an empty one that ends the list), slashes made
// backslashes, sorted by lower-cased name. `name` is the root without its trailing backslash.
struct DriveRoot {
    std::string name, path;
};
std::vector<DriveRoot> parseWindowsDriveStrings(std::u16string_view buffer);

// ---- POSIX rules ----
// Trim; a path not starting with '/' is joined onto `home` ("/" when blank); cleaned lexically.
std::string normalizePosixPath(std::string_view path, std::string_view home);
std::string cleanPosixPath(std::string_view path);
std::string posixJoin(std::string_view dir, std::string_view name);
std::string posixParent(std::string_view path);
std::string posixBaseName(std::string_view path);
// Names compare exactly: on POSIX "Report.txt" and "report.TXT" are two different entries.
RenameTarget posixRenameTarget(std::string_view normalizedPath, std::string_view cleanName);

}  // namespace velkor
