/*
 * Carries out listing, properties, folder creation, deletion and renaming on the local POSIX file
 * system, turning each request path into an absolute clean path through normalizeFsPath first.
 * Folders are read with opendir/readdir and fstatat on the open folder, and listings are sorted
 * folders first by lower-cased name. The mount table from readMounts serves three roles: the drive
 * list, the pseudo file systems the size walk must not enter, and the mount points deletion
 * refuses. The size walk and the recursive removal both check the stop token as they go and end
 * with a canceled error.
 */
#include "files/fs_ops.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>

#include "core/fs.h"
#include "core/strings.h"
#include "core/time.h"
#include "files/mounts.h"
#include "files/path_rules.h"
#include "files/posix_file.h"

namespace velkor {
namespace {

// Only whole seconds are kept; the nanosecond part is dropped before the time is formatted in
// local time.
std::string timeText(const struct timespec& ts) {
    return rfc3339Local(std::chrono::system_clock::from_time_t(ts.tv_sec));
}
std::string timeText(const struct statx_timestamp& ts) {
    return rfc3339Local(std::chrono::system_clock::from_time_t(ts.tv_sec));
}

// Size stays at its default for folders, so a folder never reports the size of its own directory
// record.
FileEntry entryFrom(const std::string& name, const std::string& path, const struct stat& st) {
    FileEntry e;
    e.name = name;
    e.path = path;
    e.isDir = S_ISDIR(st.st_mode);
    if (!e.isDir) e.size = st.st_size;
    e.modTime = timeText(st.st_mtim);
    return e;
}

// Folders come before files, then lower-cased names decide; for example folder "Zed" sorts before
// file "apple", and file "B.txt" after "a.txt".
bool entryLess(const FileEntry& a, const FileEntry& b) {
    if (a.isDir != b.isDir) return a.isDir;
    return toLower(a.name) < toLower(b.name);  // std::string compares bytes as unsigned char
}

// True only for the "." and ".." entries that readdir returns in every folder.
bool isDots(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

// Mount points of pseudo file systems such as proc, cleaned so they compare equal to paths built
// by posixJoin; "/" is never included, so a walk from the root still starts.
std::set<std::string> pseudoMountPoints() {
    std::set<std::string> out;
    for (const auto& m : readMounts())
        if (!isRealFileSystem(m) && m.mountPoint != "/") out.insert(cleanPosixPath(m.mountPoint));
    return out;
}

// Adds the totals of the tree below `root` to `s`.
Status walkTotals(const std::string& root, FileStats& s, std::stop_token stop) {
    // Read once per walk, so mounts that change during a long walk are not seen.
    const std::set<std::string> skip = pseudoMountPoints();
    // An explicit stack of folders instead of recursion keeps deep trees off the call stack, and
    // only one folder is open at a time.
    std::vector<std::string> pending{root};
    while (!pending.empty()) {
        std::string dir = std::move(pending.back());
        pending.pop_back();
        UniqueDir d(::opendir(dir.c_str()));
        if (!d) continue;  // unreadable folders are skipped
        while (dirent* de = ::readdir(d.get())) {
            // Checked for each entry, so cancellation ends even a single huge folder promptly; the
            // totals gathered so far stay in s.
            if (stop.stop_requested()) return Error(ErrorKind::canceled, "canceled");
            if (isDots(de->d_name)) continue;
            struct stat st {};
            // Links are not followed, so a link counts as a file with the size of the link itself
            // and a link to a folder is never entered, which also rules out cycles.
            if (::fstatat(dirfd(d.get()), de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            std::string child = posixJoin(dir, de->d_name);
            if (S_ISDIR(st.st_mode)) {
                // A pseudo mount point is counted as a folder but not entered, so nothing beneath
                // it adds to the totals.
                ++s.dirCount;
                if (!skip.contains(child)) pending.push_back(std::move(child));
            } else {
                ++s.fileCount;
                s.size += st.st_size;
            }
        }
    }
    return {};
}

// Depth first: children are removed before their folder, and a stop request is seen at the start
// of each entry.
Status removeTree(const std::string& path, std::stop_token stop) {
    if (stop.stop_requested()) return Error(ErrorKind::canceled, "canceled");
    struct stat st {};
    // lstat rather than stat, so a link to a folder is unlinked itself and its target is left
    // alone.
    if (::lstat(path.c_str(), &st) != 0) {
        // A path that vanished meanwhile counts as removed.
        if (errno == ENOENT) return {};
        return pathError("remove", path, errno);
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return pathError("remove", path, errno);
        return {};
    }
    {
        UniqueDir d(::opendir(path.c_str()));
        if (!d) return pathError("open", path, errno);
        std::vector<std::string> children;
        while (dirent* de = ::readdir(d.get()))
            if (!isDots(de->d_name)) children.push_back(posixJoin(path, de->d_name));
        // The folder is closed before recursing, so at most one folder descriptor is open however
        // deep the tree.
        d.reset();
        for (const auto& c : children)
            if (Status s = removeTree(c, stop); !s) return s;
    }
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return pathError("remove", path, errno);
    return {};
}

}  // namespace

// HOME wins when it is absolute after trimming, otherwise the password entry of the real user,
// otherwise "/"; a relative HOME such as "me" is ignored.
std::string defaultBrowseDir() {
    std::string home;
    if (const char* h = std::getenv("HOME")) home = trim(h);
    if (home.empty() || home[0] != '/') {
        if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = trim(pw->pw_dir);
    }
    if (home.empty() || home[0] != '/') return "/";
    return cleanPosixPath(home);
}

std::string normalizeFsPath(std::string_view path) { return normalizePosixPath(path, defaultBrowseDir()); }

// "/" is pre-seeded in seen so the root mount is skipped in the loop and added once at the front
// after sorting; a mount point mounted twice is listed once.
std::vector<FileEntry> listDrives() {
    std::vector<FileEntry> out;
    std::set<std::string> seen{"/"};
    for (const auto& m : readMounts()) {
        std::string mp = cleanPosixPath(m.mountPoint);
        if (!isRealFileSystem(m) || seen.contains(mp)) continue;
        struct stat st {};
        if (::stat(mp.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;  // bind-mounted files
        seen.insert(mp);
        // Both name and path are the full mount point, for example "/mnt/data".
        out.push_back(FileEntry{mp, mp, true, 0, {}});
    }
    std::sort(out.begin(), out.end(), entryLess);
    out.insert(out.begin(), FileEntry{"/", "/", true, 0, {}});
    return out;
}

ListResult listDir(std::string_view path) {
    // A blank path means the home folder; "::drives" is recognised only after trimming and
    // bypasses normalisation.
    std::string arg = trim(path);
    if (arg.empty()) arg = defaultBrowseDir();
    if (arg == kDrivesPath) return {std::string(kDrivesPath), listDrives(), {}};
    ListResult r;
    r.path = normalizeFsPath(arg);
    UniqueDir d(::opendir(r.path.c_str()));
    // On failure the normalised path is still answered, with no entries and the error text.
    if (!d) {
        r.error = pathError("open", r.path, errno).text();
        return r;
    }
    while (dirent* de = ::readdir(d.get())) {
        if (isDots(de->d_name)) continue;
        struct stat st {};
        // Symbolic links show what they point to, so a link to a folder can be opened;
        // a dangling link still shows as itself.
        if (::fstatat(dirfd(d.get()), de->d_name, &st, 0) != 0 &&
            ::fstatat(dirfd(d.get()), de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        r.entries.push_back(entryFrom(de->d_name, posixJoin(r.path, de->d_name), st));
    }
    std::sort(r.entries.begin(), r.entries.end(), entryLess);
    return r;
}

StatResult statPath(std::string_view path, std::stop_token stop) {
    StatResult r;
    // The drive list has no properties, so "::drives" is refused as an invalid argument.
    if (trim(path) == kDrivesPath) return {{}, std::nullopt, "invalid argument"};
    r.path = normalizeFsPath(path);
    // Blank input normalises to an empty path.
    if (r.path.empty()) {
        r.error = "invalid argument";
        return r;
    }
    struct statx sx {};
    // Flags 0 follow links, so a link reports its target; birth time is asked for but used only
    // when the file system sets STATX_BTIME in the answer mask.
    if (::statx(AT_FDCWD, r.path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
        r.error = pathError("stat", r.path, errno).text();
        return r;
    }
    FileStats s;
    s.name = posixBaseName(r.path);
    s.path = r.path;
    s.isDir = S_ISDIR(sx.stx_mode);
    if (!s.isDir) s.size = int64_t(sx.stx_size);
    s.modTime = timeText(sx.stx_mtime);
    s.accessed = timeText(sx.stx_atime);
    if (sx.stx_mask & STATX_BTIME) s.created = timeText(sx.stx_btime);
    if (s.isDir) {
        // When the walk is canceled or fails, the partial totals are discarded and only the error
        // is answered.
        if (Status st = walkTotals(r.path, s, stop); !st) {
            r.error = st.error().text();
            return r;
        }
    }
    r.stat = std::move(s);
    return r;
}

Result<std::string> mkdirPath(std::string_view path) {
    std::string arg = trim(path);
    if (arg.empty() || arg == kDrivesPath) return Error("invalid path");
    std::string norm = normalizeFsPath(arg);
    // Creates each prefix in turn: for "/a/b" the loop tries "/a", then "/a/b" (the last find
    // gives npos, so substr takes the whole path) and stops.
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = norm.find('/', pos + 1);
        std::string prefix = norm.substr(0, pos);
        // Mode 0777 is narrowed by the process umask.
        if (::mkdir(prefix.c_str(), 0777) == 0) continue;
        int e = errno;
        struct stat st {};
        // An existing folder, or a link to one, is accepted; an existing file in the way is
        // reported as ENOTDIR.
        if (e == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        if (e == EEXIST) e = ENOTDIR;
        return pathError("mkdir", prefix, e);
    }
    return norm;
}

Status deletePath(std::string_view path, std::stop_token stop) {
    std::string arg = trim(path);
    if (arg.empty()) return Error("empty path");
    if (arg == kDrivesPath) return Error("refuse to delete root");
    std::string norm = normalizeFsPath(arg);
    // The entry itself is removed, not followed; folders above it may be links, so compare
    // its real location as well.
    std::string real = norm;
    // Only the parent is resolved: for "/home/u/disk" with /home/u a link to /media the real path
    // is "/media/disk"; if the parent cannot be resolved, real stays the normalised path.
    if (char* rp = ::realpath(posixParent(norm).c_str(), nullptr)) {
        real = posixJoin(rp, posixBaseName(norm));
        std::free(rp);
    }
    if (norm == "/" || real == "/") return Error("refuse to delete root");
    // Every mount point is refused, pseudo or real, under either spelling.
    for (const auto& m : readMounts()) {
        std::string mp = cleanPosixPath(m.mountPoint);
        if (mp == norm || mp == real) return Error("refuse to delete root");
    }
    return removeTree(norm, stop);
}

Result<std::string> renamePath(std::string_view path, std::string_view newName) {
    std::string norm = normalizeFsPath(path);
    if (norm.empty()) return Error("empty path");
    // sanitizeFileName keeps only the last path part, so the entry cannot leave its folder:
    // "x/../y" becomes "y".
    std::string name = sanitizeFileName(newName);
    if (name.empty()) return Error("empty name");
    RenameTarget t = posixRenameTarget(norm, name);
    // A new name equal to the current one answers the path without touching the file system.
    if (t.same) return norm;
    if (::rename(norm.c_str(), t.path.c_str()) != 0)
        return Error("rename " + norm + " " + t.path + ": " + errnoText(errno));
    return t.path;
}

}  // namespace velkor
