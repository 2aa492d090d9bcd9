/*
 * Provides a per-user private folder for clipboard files. userPrivateTempDir takes
 * $XDG_RUNTIME_DIR when it is absolute and passes checkPrivateDir. Otherwise it creates
 * /tmp/velkor-<uid> with mode 0700 and checks that folder. clipboardTempDir adds a VelkorClipboard
 * subfolder under the result.
 */
#include "services/clipboard_folder.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/fs.h"

namespace velkor {
namespace {

// A folder we may keep private files in: a real folder (not a link), ours, closed to others.
Status checkPrivateDir(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a symlink fails the folder test below.
    if (::lstat(path.c_str(), &st) != 0) return Error(path + ": " + errnoText(errno));
    if (!S_ISDIR(st.st_mode)) return Error(path + ": not a folder");
    if (st.st_uid != ::getuid()) return Error(path + ": owned by another user");
    // Any group or other permission bit fails the check.
    if ((st.st_mode & 077) != 0) return Error(path + ": open to other users");
    return {};
}

}  // namespace

Result<std::string> userPrivateTempDir() {
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/') {
        if (checkPrivateDir(xdg).ok()) return std::string(xdg);
    }
    std::string dir = fmt::format("/tmp/velkor-{}", ::getuid());
    // A folder that already exists is accepted here. It must still pass checkPrivateDir, so one
    // left by another user is refused.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return Error("temporary folder: " + dir + ": " + errnoText(errno));
    }
    if (auto st = checkPrivateDir(dir); !st.ok()) return Error("temporary folder", st.error());
    return dir;
}

Result<std::string> clipboardTempDir() {
    auto base = userPrivateTempDir();
    if (!base.ok()) return base.error();
    std::string dir = *base + "/VelkorClipboard";
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return Error("clipboard folder: " + dir + ": " + errnoText(errno));
    }
    struct stat st {};
    // The subfolder is checked only for being a real folder and not a link.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return Error("clipboard folder: " + dir + ": not a folder");
    }
    return dir;
}

}  // namespace velkor
