#include <gtest/gtest.h>

#include "core/ed25519.h"
#include "core/encoding.h"
#include "update/update_signature.h"

namespace velkor {
namespace {

constexpr const char* kSha = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

struct Keys {
    std::string pem;
    std::string publicHex;
};

Keys newKeys() {
    auto pem = ed25519GenerateKeyPem();
    EXPECT_TRUE(pem.ok());
    auto pub = ed25519PublicKey(*pem);
    EXPECT_TRUE(pub.ok());
    return {*pem, hexEncode(*pub)};
}

std::string sign(const Keys& k, const std::string& version, const std::string& sha) {
    auto sig = ed25519Sign(k.pem, updateSignedText(version, sha));
    EXPECT_TRUE(sig.ok());
    return base64Encode(*sig);
}

TEST(UpdateSignature, SignedTextBindsVersionAndDigest) {
    EXPECT_EQ(updateSignedText("0.0.74", std::string(" ") + kSha + " "),
              std::string("velkor-update v1\nversion 0.0.74\nsha256 ") + kSha + "\n");
    EXPECT_EQ(updateSignedText("1", "ABCDEF"), updateSignedText("1", "abcdef"));
}

TEST(UpdateSignature, Verification) {
    const Keys k = newKeys();
    const Keys other = newKeys();
    const std::string good = sign(k, "0.0.74", kSha);
    std::string upper(kSha);
    for (auto& ch : upper) ch = static_cast<char>(toupper(ch));
    std::string flipped = good;
    flipped[3] = flipped[3] == 'A' ? 'B' : 'A';
    struct Case {
        const char* what;
        std::string key, version, sha, signature;
        std::string error;  // empty: accepted
    };
    const Case cases[] = {
        {"good", k.publicHex, "0.0.74", kSha, good, ""},
        {"digest in upper case", k.publicHex, "0.0.74", upper, good, ""},
        {"no pinned key, no signature", "", "0.0.74", kSha, "", ""},
        {"no pinned key, garbage signature", "", "0.0.74", kSha, "%%%", ""},
        {"missing", k.publicHex, "0.0.74", kSha, "", "update is not signed"},
        {"blank", k.publicHex, "0.0.74", kSha, "  ", "update is not signed"},
        {"not Base64", k.publicHex, "0.0.74", kSha, "%%%", "update signature is not Base64"},
        {"other version", k.publicHex, "0.0.75", kSha, good, "update signature does not match the pinned key"},
        {"other digest", k.publicHex, "0.0.74", std::string(64, '0'), good,
         "update signature does not match the pinned key"},
        {"other key", other.publicHex, "0.0.74", kSha, good, "update signature does not match the pinned key"},
        {"damaged", k.publicHex, "0.0.74", kSha, flipped, "update signature does not match the pinned key"},
        {"short", k.publicHex, "0.0.74", kSha, base64Encode(std::string("abc")),
         "update signature does not match the pinned key"},
        {"bad pinned key", "abcd", "0.0.74", kSha, good, "pinned update key is not 32 bytes of hex"},
    };
    for (const auto& c : cases) {
        auto st = verifyUpdateSignature(c.key, c.version, c.sha, c.signature);
        EXPECT_EQ(st.ok() ? std::string() : st.error().text(), c.error) << c.what;
    }
}

TEST(UpdateSignature, KeyErrors) {
    EXPECT_FALSE(ed25519PublicKey("not a key").ok());
    EXPECT_FALSE(ed25519Sign("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", "x").ok());
}

}  // namespace
}  // namespace velkor
