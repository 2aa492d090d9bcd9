/*
 * Table tests for the path rules that need no disk access. They cover file-name cleaning, Windows
 * and POSIX normalization against a given home folder, and the parent, base-name, join and
 * rename-target helpers. They also cover drive-string parsing and mount-table parsing and
 * filtering.
 */
#include <gtest/gtest.h>

#include "files/mounts.h"
#include "files/path_rules.h"

namespace velkor {
namespace {

// One input and its expected output, shared by the table tests below.
struct Case {
    const char* in;
    const char* want;
};

// Expected cleaning trims whitespace and keeps only the part after the last '/' or '\'. It strips
// leading and trailing dots and spaces, and replaces ':', reserved characters, inner tabs and
// control bytes with '_'. Names made only of dots clean to empty, and non-ASCII letters pass
// through unchanged.
TEST(FileNameCleaning, Table) {
    const Case cases[] = {
        {"report.txt", "report.txt"},
        {"  a.txt \t", "a.txt"},
        {"...", ""},
        {".", ""},
        {"..", ""},
        {"", ""},
        {"x/y:z", "y_z"},
        {"a\\b", "b"},
        {"dir/", "dir"},
        {"../../etc/passwd", "passwd"},
        {"..\\..\\Windows\\win.ini", "win.ini"},
        {"..hidden..", "hidden"},
        {" . a . ", "a"},
        {"a<b>c|d?e*f\"g", "a_b_c_d_e_f_g"},
        {"tab\there", "tab_here"},
        {"\x01x\x1f", "_x_"},
        {"Привет мир.txt", "Привет мир.txt"},
        {"name. ", "name"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitizeFileName(c.in), c.want) << "input: " << c.in;
}

// For every input here, the cleaned name has no separator and is never "." or "..", including
// percent-encoded and drive-prefixed inputs.
TEST(FileNameCleaning, NeverProducesSeparatorsOrDotNames) {
    const char* inputs[] = {"a/../b", "../", "/..", "\\..\\", "x\\..", " ../. ", "..%2f..", "C:..\\x"};
    for (const char* in : inputs) {
        std::string out = sanitizeFileName(in);
        EXPECT_EQ(out.find('/'), std::string::npos) << in;
        EXPECT_EQ(out.find('\\'), std::string::npos) << in;
        EXPECT_NE(out, ".") << in;
        EXPECT_NE(out, "..") << in;
    }
}

// On Windows a bare drive letter gains a backslash, keeping its case, and '/' becomes '\'.
// Repeated separators and '.' parts collapse, and '..' cannot climb above the drive root or the
// \\server\share root. Relative input, and rooted input without a drive such as "\foo", resolve
// under home.
TEST(WindowsPathRules, Normalize) {
    const std::string home = "C:\\Users\\op";
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"C:", "C:\\"},
        {"d:", "d:\\"},
        {"D:", "D:\\"},
        {"C:/", "C:\\"},
        {"C:\\", "C:\\"},
        {"Documents", "C:\\Users\\op\\Documents"},
        {"..\\x", "C:\\Users\\x"},
        {"\\foo", "C:\\Users\\op\\foo"},
        {"C:\\a\\\\b\\.\\c\\", "C:\\a\\b\\c"},
        {"C:/a/b/../c", "C:\\a\\c"},
        {"C:\\a\\..\\..\\b", "C:\\b"},
        {"  C:\\x  ", "C:\\x"},
        {"\\\\srv\\share\\dir\\..\\f", "\\\\srv\\share\\f"},
        {"//srv/share", "\\\\srv\\share"},
        {"\\\\srv\\share\\..\\..", "\\\\srv\\share\\"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeWindowsPath(c.in, home), c.want) << "input: " << c.in;
    // A blank home makes relative input fall back to the C: drive root.
    EXPECT_EQ(normalizeWindowsPath("x", ""), "C:\\x");
    EXPECT_EQ(normalizeWindowsPath("x", "  "), "C:\\x");
}

// A delete root is a drive root or a bare \\server\share, with or without a trailing separator;
// anything below them is not a root.
TEST(WindowsPathRules, DeleteRoots) {
    const std::string home = "C:\\Users\\op";
    struct RootCase {
        const char* in;
        bool root;
    };
    const RootCase cases[] = {
        {"C:", true},          {"C:\\", true},         {"c:/", true},          {"C:\\Windows\\..", true},
        {"C:\\Windows", false}, {"\\\\srv\\share", true}, {"\\\\srv\\share\\", true}, {"\\\\srv\\share\\x", false},
        {"Documents", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isWindowsDeleteRoot(normalizeWindowsPath(c.in, home)), c.root) << "input: " << c.in;
    // The raw argument form counts too.
    EXPECT_TRUE(isWindowsDeleteRoot("C:/"));
    EXPECT_TRUE(isWindowsDeleteRoot(" C:\\ "));
}

// A drive root is its own parent, and a share's parent keeps the trailing backslash. Joining after
// a root does not double the separator.
TEST(WindowsPathRules, ParentBaseJoinRename) {
    EXPECT_EQ(windowsParent("C:\\a\\b.txt"), "C:\\a");
    EXPECT_EQ(windowsParent("C:\\b.txt"), "C:\\");
    EXPECT_EQ(windowsParent("C:\\"), "C:\\");
    EXPECT_EQ(windowsParent("\\\\srv\\share\\x"), "\\\\srv\\share\\");
    EXPECT_EQ(windowsBaseName("C:\\a\\b"), "b");
    EXPECT_EQ(windowsBaseName("C:\\a\\b\\"), "b");
    EXPECT_EQ(windowsJoin("C:\\a", "b"), "C:\\a\\b");
    EXPECT_EQ(windowsJoin("C:\\", "b"), "C:\\b");

    // On Windows a case-only change counts as the same name, so same is true.
    RenameTarget same = windowsRenameTarget("C:\\a\\Report.txt", "report.TXT");
    EXPECT_TRUE(same.same);
    // Cleaning the name before windowsRenameTarget keeps the target in the source's folder.
    RenameTarget other = windowsRenameTarget("C:\\a\\b.txt", sanitizeFileName("x/y:z"));
    EXPECT_FALSE(other.same);
    EXPECT_EQ(other.path, "C:\\a\\y_z");
    EXPECT_EQ(windowsRenameTarget("C:\\b.txt", "c").path, "C:\\c");
}

TEST(WindowsPathRules, DriveStrings) {
    std::u16string buf = u"D:\\" + std::u16string(1, u'\0') + u"c:/" + std::u16string(1, u'\0') + u"Z:\\" +
                         std::u16string(2, u'\0') + u"X:\\ after the end";
    auto drives = parseWindowsDriveStrings(buf);
    ASSERT_EQ(drives.size(), 3u);
    EXPECT_EQ(drives[0].name, "c:");
    EXPECT_EQ(drives[0].path, "c:\\");
    EXPECT_EQ(drives[1].name, "D:");
    EXPECT_EQ(drives[1].path, "D:\\");
    EXPECT_EQ(drives[2].name, "Z:");
    // A buffer of only NULs yields no drives.
    EXPECT_TRUE(parseWindowsDriveStrings(std::u16string(4, u'\0')).empty());
}

// The POSIX rules work with '/' only: relative input resolves under home, '..' stops at /, and a
// backslash is an ordinary character.
TEST(PosixPathRules, Normalize) {
    const std::string home = "/home/op";
    const Case cases[] = {
        {"", ""},
        {" \t", ""},
        {"/", "/"},
        {"//", "/"},
        {"Documents", "/home/op/Documents"},
        {"./Documents/", "/home/op/Documents"},
        {"/a//b/./c/", "/a/b/c"},
        {"/../..", "/"},
        {"a/../../..", "/"},
        {"../x", "/home/x"},
        {" /x ", "/x"},
        {"C:\\x", "/home/op/C:\\x"},  // a backslash is an ordinary character here
        {"/a/b/..", "/a"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizePosixPath(c.in, home), c.want) << "input: " << c.in;
    // A blank or relative home falls back to /.
    EXPECT_EQ(normalizePosixPath("x", ""), "/x");
    EXPECT_EQ(normalizePosixPath("x", "relative/home"), "/x");
}

// Trailing slashes are ignored by posixBaseName, and the base name of / is / itself.
TEST(PosixPathRules, ParentBaseRename) {
    EXPECT_EQ(posixParent("/a/b"), "/a");
    EXPECT_EQ(posixParent("/a"), "/");
    EXPECT_EQ(posixParent("/"), "/");
    EXPECT_EQ(posixBaseName("/a/b"), "b");
    EXPECT_EQ(posixBaseName("/a/b/"), "b");
    EXPECT_EQ(posixBaseName("/"), "/");

    // Case matters on POSIX: a case-only rename is a real rename.
    RenameTarget caseChange = posixRenameTarget("/a/Report.txt", "report.TXT");
    EXPECT_FALSE(caseChange.same);
    EXPECT_EQ(caseChange.path, "/a/report.TXT");
    // Renaming to the identical name is flagged as same.
    EXPECT_TRUE(posixRenameTarget("/a/b", "b").same);
    EXPECT_EQ(posixRenameTarget("/a/b", sanitizeFileName("../../c")).path, "/a/c");
}

// Of the ten lines, "broken-line" and the blank line are skipped, leaving 8 mounts. The octal
// escape \040 in a mount point decodes to a space.
TEST(MountTable, ParseAndFilter) {
    const char* text =
        "proc /proc proc rw,relatime 0 0\n"
        "/dev/vda / ext4 rw 0 0\n"
        "overlay / overlay rw 0 0\n"
        "/dev/sdb1 /media/My\\040Disk vfat rw 0 0\n"
        "tmpfs /dev/shm tmpfs rw 0 0\n"
        "server:/export /mnt/nfs nfs4 rw 0 0\n"
        "sshfs#me@host: /mnt/remote fuse.sshfs rw 0 0\n"
        "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n"
        "broken-line\n"
        "\n";
    auto mounts = parseMounts(text);
    ASSERT_EQ(mounts.size(), 8u);
    EXPECT_EQ(mounts[3].mountPoint, "/media/My Disk");
    EXPECT_EQ(mounts[3].device, "/dev/sdb1");

    // The filter keeps four of the eight mounts: one of the two lines for /, plus the vfat, nfs4
    // and fuse.sshfs mounts. It drops proc, tmpfs and cgroup2.
    std::vector<std::string> real;
    for (const auto& m : mounts)
        if (isRealFileSystem(m)) real.push_back(m.mountPoint);
    EXPECT_EQ(real, (std::vector<std::string>{"/", "/media/My Disk", "/mnt/nfs", "/mnt/remote"}));
}

}  // namespace
}  // namespace velkor
