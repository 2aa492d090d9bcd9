#pragma once
// File-system operations behind the remote file manager and the viewer's local pane, with the
// path rules of this platform (POSIX). "::drives" names the list of mounted file systems.
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "files/file_msg.h"

namespace velkor {

inline constexpr std::string_view kDrivesPath = "::drives";

// The user's home folder, or "/" when it cannot be determined.
std::string defaultBrowseDir();
// Absolute, lexically clean path; relative paths are taken from the home folder; blank stays blank.
std::string normalizeFsPath(std::string_view path);

struct ListResult {
    std::string path;
    std::vector<FileEntry> entries;
    std::string error;
};
// Folders first, then by lower-cased name, byte by byte. Entries whose properties cannot be
// read are left out. A blank path lists the home folder; "::drives" lists the drives.
ListResult listDir(std::string_view path);
// "/" first, then the mount points of real file systems by lower-cased name.
std::vector<FileEntry> listDrives();

struct StatResult {
    std::string path;
    std::optional<FileStats> stat;
    std::string error;
};
// Properties; for a folder also the totals of the whole tree below it (the walk follows no
// symbolic link, enters no pseudo file system and stops with "canceled" when `stop` fires).
StatResult statPath(std::string_view path, std::stop_token stop = {});
// Creates the folder with all missing parents; answers the normalised path.
Result<std::string> mkdirPath(std::string_view path);
// Removes the path with everything below it; a missing path is no error. "/" and mount
// points are refused. Stops with "canceled" when `stop` fires.
Status deletePath(std::string_view path, std::stop_token stop = {});
// Renames the entry within its folder to the cleaned new name; answers the new path.
Result<std::string> renamePath(std::string_view path, std::string_view newName);

}  // namespace velkor
