// The access password: the hash scheme peers and stored files rely on, salts, comparison, and
// storing a new password.
#include <gtest/gtest.h>

#include "agent/access_password.h"
#include "agent/desktop_agent.h"
#include "system/config.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

using namespace velkor;

TEST(AccessPassword, HashIsPbkdf2OverTheSaltText) {
    // Reference value from an independent PBKDF2-HMAC-SHA256 (the salt's 32 characters are the
    // salt bytes, not the 16 bytes they encode).
    EXPECT_EQ(derivePasswordHash("correct horse", "00112233445566778899aabbccddeeff"),
              "5788797bd00217541915bc05dec5f00379ee7a1156b24ba01dc36886c9fc9ea7");
    EXPECT_EQ(derivePasswordHash("", "00112233445566778899aabbccddeeff"), "");
    EXPECT_NE(derivePasswordHash("correct horse", "00112233445566778899aabbccddeef0"),
              derivePasswordHash("correct horse", "00112233445566778899aabbccddeeff"));
}

TEST(AccessPassword, SaltsAreFreshLowerCaseHex) {
    auto a = generatePasswordSalt();
    auto b = generatePasswordSalt();
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(*a, *b);
    for (const auto& s : {*a, *b}) {
        ASSERT_EQ(s.size(), 32u);
        EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos) << s;
    }
}

TEST(AccessPassword, HashComparison) {
    const std::string h = derivePasswordHash("pw", "00112233445566778899aabbccddeeff");
    EXPECT_TRUE(passwordHashesEqual(h, h));
    std::string last = h;
    last.back() = last.back() == '0' ? '1' : '0';
    EXPECT_FALSE(passwordHashesEqual(h, last));
    EXPECT_FALSE(passwordHashesEqual(h, h.substr(0, 63)));
    EXPECT_FALSE(passwordHashesEqual(h, ""));
}

TEST(AccessPassword, StoringTrimsUsesANewSaltEachTimeAndClears) {
    test::TempDir home;
    velkor::testing::ScopedEnv env;
    velkor::testing::isolateUserFolders(env, home.path());

    ASSERT_TRUE(storeAccessPassword("  s3cret\t", nullptr).ok());
    auto first = loadConfig();
    ASSERT_TRUE(first.ok());
    ASSERT_EQ(first->passwordSalt.size(), 32u);
    // Blanks around the typed password do not count, on the storing side too.
    EXPECT_EQ(first->passwordHash, derivePasswordHash("s3cret", first->passwordSalt));

    ASSERT_TRUE(storeAccessPassword("s3cret", nullptr).ok());
    auto second = loadConfig();
    ASSERT_TRUE(second.ok());
    EXPECT_NE(second->passwordSalt, first->passwordSalt);
    EXPECT_NE(second->passwordHash, first->passwordHash);

    ASSERT_TRUE(storeAccessPassword("   ", nullptr).ok());
    auto cleared = loadConfig();
    ASSERT_TRUE(cleared.ok());
    EXPECT_EQ(cleared->passwordHash, "");
    EXPECT_EQ(cleared->passwordSalt, "");
}
