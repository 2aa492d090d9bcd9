/*
 * Table tests for the system info helpers: byte formatting, choosing the first usable IPv4 address
 * from interface lists, parsing os-release and cpuinfo text, and a live collectSystemInfo call.
 */
#include "system/sysinfo.h"

#include <gtest/gtest.h>

using namespace velkor;

// Zero gives an empty string and values below 1024 give whole bytes. Larger values use the biggest
// unit up to TB, with one decimal below 10 and none from 10 up: 1536 / 1024 = 1.5 KB, while
// 1048575 bytes is 1023.999 KB, shown as 1024 KB. TB is the last unit, so 1024^5 * 4096 bytes
// gives 4194304 TB.
TEST(FormatBytes, Table) {
    struct {
        uint64_t in;
        const char* want;
    } cases[] = {
        {0, ""},
        {1, "1 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {10240, "10 KB"},
        {1024ull * 1024 - 1, "1024 KB"},
        {1024ull * 1024, "1.0 MB"},
        {17179869184ull, "16 GB"},
        {8485076992ull, "7.9 GB"},
        {1024ull * 1024 * 1024 * 1024, "1.0 TB"},
        {1024ull * 1024 * 1024 * 1024 * 1024, "1024 TB"},
        {1024ull * 1024 * 1024 * 1024 * 1024 * 4096, "4194304 TB"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatBytes(c.in), c.want) << c.in;
}

namespace {
// Builds a raw 4-byte IPv4 address.
std::string v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return std::string{char(a), char(b), char(c), char(d)}; }
// Builds a raw 16-byte IPv6 address with the fe80 link-local prefix, or the IPv4-mapped form with
// ff ff at bytes 10 and 11, and places the tail bytes at the end.
std::string v6(std::initializer_list<uint8_t> tail, bool mapped = false) {
    std::string s(16, '\0');
    if (mapped) s[10] = s[11] = char(0xff);
    else s[0] = char(0xfe), s[1] = char(0x80);
    size_t i = 16 - tail.size();
    for (auto b : tail) s[i++] = char(b);
    return s;
}
}  // namespace

TEST(FirstIPv4, Table) {
    using L = std::vector<interfaceAddrs>;
    // The fields, as the case names show: interface name, whether it is up, whether it is
    // loopback, and its raw addresses.
    interfaceAddrs lo{"lo", true, true, {v4(127, 0, 0, 1)}};
    struct {
        const char* name;
        L in;
        const char* want;
    } cases[] = {
        {"nothing", {}, ""},
        {"loopback only", {lo}, ""},
        {"first up interface wins", {lo, {"eth0", true, false, {v4(10, 0, 0, 5)}}, {"eth1", true, false, {v4(10, 0, 0, 6)}}}, "10.0.0.5"},
        {"down interface skipped", {{"eth0", false, false, {v4(10, 0, 0, 5)}}, {"eth1", true, false, {v4(192, 168, 1, 2)}}}, "192.168.1.2"},
        {"IPv6 only gives nothing", {lo, {"eth0", true, false, {v6({1, 2})}}}, ""},
        {"IPv6 before IPv4 on one interface", {{"eth0", true, false, {v6({1}), v4(172, 16, 0, 9)}}}, "172.16.0.9"},
        {"IPv4-mapped IPv6 counts", {{"eth0", true, false, {v6({10, 1, 2, 3}, true)}}}, "10.1.2.3"},
        {"loopback address on a normal interface skipped", {{"dummy", true, false, {v4(127, 0, 0, 2), v4(10, 9, 8, 7)}}}, "10.9.8.7"},
    };
    // An IPv4-mapped IPv6 address yields its embedded IPv4 address, and 127.x addresses are
    // skipped even on non-loopback interfaces.
    for (const auto& c : cases) EXPECT_EQ(firstIPv4(c.in), c.want) << c.name;
}

TEST(SystemInfoSources, ParsersAndCollector) {
    EXPECT_EQ(osReleaseValue("NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "PRETTY_NAME"),
              "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(osReleaseValue("PRETTY_NAME=\n", "PRETTY_NAME"), "");
    EXPECT_EQ(osReleaseValue("NAME=x\n", "PRETTY_NAME"), "");
    // Only the first model name line is used.
    EXPECT_EQ(cpuModelName("processor\t: 0\nmodel name\t: AMD EPYC 7B13\nmodel name\t: other\n"), "AMD EPYC 7B13");
    EXPECT_EQ(cpuModelName("processor\t: 0\nFeatures\t: fp asimd\n"), "");

    // This runs against the real machine, so only non-emptiness is checked, and Type is always
    // Desktop.
    auto si = collectSystemInfo();
    EXPECT_FALSE(si.OS.empty());
    EXPECT_FALSE(si.CPU.empty());
    EXPECT_FALSE(si.RAM.empty());
    EXPECT_EQ(si.Type, "Desktop");
}
