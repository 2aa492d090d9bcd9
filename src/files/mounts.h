#pragma once
// The mount table (/proc/self/mounts): the POSIX stand-in for drive letters.
#include <string>
#include <string_view>
#include <vector>

namespace velkor {

struct MountEntry {
    std::string device;
    std::string mountPoint;
    std::string fsType;
};

// Parses mount-table text (fields separated by blanks, octal escapes such as \040 decoded).
// Malformed lines are skipped.
std::vector<MountEntry> parseMounts(std::string_view text);

// Whether a mount holds files a user keeps (disks, network shares), as opposed to kernel
// pseudo file systems (proc, sysfs, cgroup, devpts, tmpfs, ...). The container root "/" is
// always listed by the caller, whatever its type.
bool isRealFileSystem(const MountEntry& m);

// The current process's mount table; empty when it cannot be read.
std::vector<MountEntry> readMounts();

}  // namespace velkor
