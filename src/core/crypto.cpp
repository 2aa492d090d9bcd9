/*
 * Wraps OpenSSL for random bytes, digests, HMAC, PBKDF2, constant-time comparison and AES-256-GCM
 * sealing. Digest and MAC helpers fill a stack buffer of EVP_MAX_MD_SIZE and copy only the length
 * OpenSSL reports. Sealed messages are self-contained: the random nonce leads, so opening needs
 * only the key and the sealed bytes.
 */
#include "core/crypto.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <memory>

#include "core/encoding.h"

namespace velkor {
namespace {

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Takes the earliest queued OpenSSL error off the queue; any later ones stay queued.
std::string opensslError() {
    unsigned long e = ERR_get_error();
    if (e == 0) return "unknown OpenSSL error";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

std::string digest(const EVP_MD* md, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
    return std::string(reinterpret_cast<char*>(out), len);
}

std::string hmac(const EVP_MD* md, std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(md, key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
    return std::string(reinterpret_cast<char*>(out), len);
}

// GCM nonce and tag lengths, which fix the sealed layout nonce || ciphertext || tag.
constexpr size_t kNonce = 12, kTag = 16;
}  // namespace

Result<std::string> randomBytes(size_t n) {
    std::string out(n, '\0');
    // A zero-length request skips OpenSSL and returns an empty string.
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), int(n)) != 1)
        return Error("random source: " + opensslError());
    return out;
}

Result<std::string> randomHex(size_t nBytes) {
    auto b = randomBytes(nBytes);
    if (!b) return b.error();
    return hexEncode(*b);
}

std::string sha256(std::string_view data) { return digest(EVP_sha256(), data); }
std::string md5(std::string_view data) { return digest(EVP_md5(), data); }
std::string hmacSha256(std::string_view key, std::string_view data) { return hmac(EVP_sha256(), key, data); }
std::string hmacSha1(std::string_view key, std::string_view data) { return hmac(EVP_sha1(), key, data); }

std::string pbkdf2Sha256(std::string_view password, std::string_view salt, int iterations, size_t keyLen) {
    std::string out(keyLen, '\0');
    PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), reinterpret_cast<const unsigned char*>(salt.data()),
                      int(salt.size()), iterations, EVP_sha256(), int(keyLen),
                      reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Result<std::string> aes256GcmSeal(std::string_view key, std::string_view plain) {
    if (key.size() != 32) return Error("aes-256-gcm: key must be 32 bytes");
    auto nonce = randomBytes(kNonce);
    if (!nonce) return wrap("aes-256-gcm", nonce.error());
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return Error("aes-256-gcm: " + opensslError());
    // The nonce is copied in first and the buffer grown to its final size, so `o` points at the
    // nonce used as IV; a 5-byte plaintext gives 12 + 5 + 16 = 33 bytes.
    std::string out = *nonce;
    out.resize(kNonce + plain.size() + kTag);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    int len = 0, fin = 0;
    // GCM is a stream mode, so the update writes plain.size() bytes and the final step none; the
    // tag lands right after the ciphertext. No additional authenticated data is used.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                           o) != 1 ||
        EVP_EncryptUpdate(ctx.get(), o + kNonce, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                          int(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), o + kNonce + len, &fin) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kTag), o + kNonce + plain.size()) != 1)
        return Error("aes-256-gcm: " + opensslError());
    return out;
}

Result<std::string> aes256GcmOpen(std::string_view key, std::string_view sealed) {
    if (key.size() != 32) return Error("aes-256-gcm: key must be 32 bytes");
    // An empty plaintext seals to exactly 28 bytes, so anything shorter cannot be a sealed
    // message.
    if (sealed.size() < kNonce + kTag) return Error("aes-256-gcm: message too short");
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return Error("aes-256-gcm: " + opensslError());
    size_t n = sealed.size() - kNonce - kTag;
    std::string out(n, '\0');
    auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
    // The tag is copied because the tag-setting control takes a writable pointer, while `sealed`
    // is read-only.
    std::string tag(sealed.substr(kNonce + n));
    int len = 0, fin = 0;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                           in) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, in + kNonce, int(n)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kTag), tag.data()) != 1)
        return Error("aes-256-gcm: " + opensslError());
    // The final step checks the tag; a wrong key or an altered nonce, ciphertext or tag fails
    // here, and `out` is then discarded.
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &fin) != 1)
        return Error("aes-256-gcm: message authentication failed");
    return out;
}

}  // namespace velkor
