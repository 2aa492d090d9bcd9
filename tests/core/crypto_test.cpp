#include <gtest/gtest.h>

#include "core/crypto.h"
#include "core/encoding.h"

using namespace velkor;

TEST(Crypto, DigestAndMacVectors) {
    EXPECT_EQ(hexEncode(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hexEncode(md5("abc")), "900150983cd24fb0d6963f7d28e17f72");
    // RFC 4231 test case 2 and RFC 2202 test case 2.
    EXPECT_EQ(hexEncode(hmacSha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(hexEncode(hmacSha1("Jefe", "what do ya want for nothing?")), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    // PBKDF2-HMAC-SHA256, 1 and 2 iterations ("password", "salt").
    EXPECT_EQ(hexEncode(pbkdf2Sha256("password", "salt", 1, 32)),
              "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
    EXPECT_EQ(hexEncode(pbkdf2Sha256("password", "salt", 2, 32)),
              "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43");
}

TEST(Crypto, RandomAndConstantTimeCompare) {
    auto a = randomHex(16), b = randomHex(16);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 32u);
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(constantTimeEqual("secret", "secret"));
    EXPECT_FALSE(constantTimeEqual("secret", "secreT"));
    EXPECT_FALSE(constantTimeEqual("secret", "secrets"));
}

TEST(Crypto, AesGcmRoundTripAndTamperDetection) {
    std::string key(32, 'k'), other(32, 'o');
    for (std::string plain : {std::string(), std::string("s3cr3t"), std::string(10000, 'x')}) {
        auto sealed = aes256GcmSeal(key, plain);
        ASSERT_TRUE(sealed);
        EXPECT_EQ(sealed->size(), plain.size() + 28);
        auto opened = aes256GcmOpen(key, *sealed);
        ASSERT_TRUE(opened) << opened.error().text();
        EXPECT_EQ(*opened, plain);
        EXPECT_FALSE(aes256GcmOpen(other, *sealed));
        std::string t = *sealed;
        t[t.size() / 2] ^= 1;
        EXPECT_FALSE(aes256GcmOpen(key, t));
    }
    EXPECT_FALSE(aes256GcmOpen(key, "short"));
    EXPECT_FALSE(aes256GcmSeal("short key", "x"));
}
