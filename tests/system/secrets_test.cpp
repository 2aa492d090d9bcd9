/*
 * Tests protectSecret and unprotectSecret, which turn a secret into base64 ciphertext with a
 * per-user key file kept under the data folder, and back again. The fixture moves the data folder
 * into a TempDir, so the key appears at tmp/data/velkor-agent/user.key.
 */
#include "system/secrets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/encoding.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

using namespace velkor;

namespace {

class SecretsTest : public ::testing::Test {
protected:
    void SetUp() override { velkor::testing::isolateUserFolders(env, tmp.path()); }
    velkor::test::TempDir tmp;
    velkor::testing::ScopedEnv env;
};

}  // namespace

TEST_F(SecretsTest, RoundTripsWithOwnerOnlyKeyAndFreshNonces) {
    auto a = protectSecret("client-secret-1");
    auto b = protectSecret("client-secret-1");
    ASSERT_TRUE(a.ok()) << a.error().text();
    ASSERT_TRUE(b.ok());
    // Two encryptions of the same text differ, so the output is not determined by the plaintext
    // alone.
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(base64Decode(*a).ok());
    EXPECT_EQ(unprotectSecret(*a).valueOr(""), "client-secret-1");
    EXPECT_EQ(unprotectSecret(*b).valueOr(""), "client-secret-1");

    struct stat st {};
    ASSERT_EQ(::stat((tmp.path() / "data" / "velkor-agent" / "user.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The key file holds 32 raw bytes, readable and writable by the owner only.
    EXPECT_EQ(st.st_size, 32);
}

TEST_F(SecretsTest, EmptyInEmptyOutWithoutCreatingAKey) {
    EXPECT_EQ(protectSecret("").valueOr("x"), "");
    EXPECT_EQ(unprotectSecret("").valueOr("x"), "");
    // Empty input maps to empty output in both directions and never creates a key file.
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "data" / "velkor-agent" / "user.key"));
}

TEST_F(SecretsTest, FailsUnderAnotherKeyOnTamperingAndOnDamagedBase64) {
    auto enc = protectSecret("s3cret");
    ASSERT_TRUE(enc.ok());

    auto raw = base64Decode(*enc).value();
    // Flipping one bit in the middle of the decoded ciphertext must make decryption fail.
    raw[raw.size() / 2] ^= 0x01;
    EXPECT_FALSE(unprotectSecret(base64Encode(raw)).ok());
    EXPECT_FALSE(unprotectSecret("not base64!").ok());

    // Pointing XDG_DATA_HOME elsewhere stands for another user: first there is no key file there,
    // then a newly made, different key.
    env.set("XDG_DATA_HOME", (tmp.path() / "other-user").string());
    EXPECT_FALSE(unprotectSecret(*enc).ok());  // no key yet for this "user"
    ASSERT_TRUE(protectSecret("other").ok());  // creates a different key
    EXPECT_FALSE(unprotectSecret(*enc).ok());
}
