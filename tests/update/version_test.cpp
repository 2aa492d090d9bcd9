#include <gtest/gtest.h>

#include "update/version.h"

namespace velkor {
namespace {

TEST(VersionGreater, Table) {
    struct Case {
        const char* a;
        const char* b;
        bool greater;
    };
    const Case cases[] = {
        {"0.0.74", "0.0.73", true},
        {"0.0.73", "0.0.74", false},
        {"0.1", "0.0.99", true},
        {"1.0", "1", false},
        {"1", "1.0", false},
        {"1.0.1", "1", true},
        {"0.0.73-beta", "0.0.73", false},
        {"0.0.73", "0.0.73-beta", false},
        {"0.0.73+build9", "0.0.73", false},
        {"0.0.74-rc1", "0.0.73", true},
        {"x1.2", "0.3", false},  // a first part starting with a letter counts as 0
        {"0.3", "x1.2", true},
        {" 0.0.74 ", "0.0.73", true},
        {"0.0.73", "0.0.73", false},
        {"10.0", "9.99", true},
        {"0.0.100", "0.0.99", true},
        {"1.2abc", "1.1zzz", true},  // leading digits only
        {"", "0.0.1", false},
        {"0.0.1", "", true},
        {"99999999999999999999999.0", "1.0", true},  // saturates instead of wrapping
    };
    for (const auto& c : cases) EXPECT_EQ(versionGreater(c.a, c.b), c.greater) << c.a << " > " << c.b;
}

TEST(VersionGreater, Parts) {
    EXPECT_EQ(versionParts("1.22.333-x.9"), (std::vector<unsigned long long>{1, 22, 333}));
    EXPECT_EQ(versionParts("a.2"), (std::vector<unsigned long long>{0, 2}));
    EXPECT_EQ(versionParts(""), (std::vector<unsigned long long>{0}));
}

}  // namespace
}  // namespace velkor
