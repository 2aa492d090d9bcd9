/*
 * Reads and parses the kernel mount table and sorts its mounts into real and pseudo file systems.
 * readMounts reads the file, parseMounts splits each line into blank-separated fields and decodes
 * octal escapes in the device and mount point, and isRealFileSystem judges each entry by its type.
 */
#include "files/mounts.h"

#include <array>
#include <algorithm>

#include "core/fs.h"
#include "core/strings.h"

namespace velkor {
namespace {

// Decodes a backslash followed by exactly three octal digits, for example "\040" gives
// (0<<6)|(4<<3)|0 = 32, a space; any other backslash is copied as it is.
std::string unescapeOctal(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    auto oct = [](char c) { return c >= '0' && c <= '7'; };
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && oct(s[i + 1]) && oct(s[i + 2]) && oct(s[i + 3])) {
            out += char(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0'));
            i += 3;
            continue;
        }
        out += s[i];
    }
    return out;
}

// Runs of spaces and tabs separate fields, so empty fields never appear.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

}  // namespace

std::vector<MountEntry> parseMounts(std::string_view text) {
    std::vector<MountEntry> out;
    for (const std::string& line : split(text, "\n")) {
        auto f = fields(line);
        // A line needs device, mount point and type, and the raw mount point must start with "/";
        // extra fields are ignored.
        if (f.size() < 3 || f[1].empty() || f[1][0] != '/') continue;
        out.push_back({unescapeOctal(f[0]), unescapeOctal(f[1]), std::string(f[2])});
    }
    return out;
}

bool isRealFileSystem(const MountEntry& m) {
    static constexpr std::array kReal = {
        "ext2",  "ext3",    "ext4",  "xfs",   "btrfs",   "jfs",     "reiserfs", "f2fs",  "zfs",   "bcachefs",
        "vfat",  "msdos",   "exfat", "ntfs",  "ntfs3",   "fuseblk", "hfs",      "hfsplus", "apfs", "udf",
        "iso9660", "nfs",   "nfs4",  "cifs",  "smb3",    "9p",      "virtiofs", "ceph",  "glusterfs", "nilfs2",
    };
    std::string type = toLower(m.fsType);
    // The type is lower-cased first, so the match ignores case.
    if (std::find(kReal.begin(), kReal.end(), type) != kReal.end()) return true;
    // FUSE file systems backed by a user program (sshfs, ...) except the kernel's own helpers.
    return startsWith(type, "fuse.") && type != "fuse.gvfsd-fuse" && type != "fuse.portal";
}

std::vector<MountEntry> readMounts() {
    auto text = readFile("/proc/self/mounts");
    // An unreadable table yields no entries rather than an error.
    if (!text) return {};
    return parseMounts(*text);
}

}  // namespace velkor
