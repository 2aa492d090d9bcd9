/*
 * Wraps OpenSSL's EVP interface for Ed25519 key generation, public-key extraction, signing and
 * verification. Each call that takes a private key reparses the PEM text through readPrivateKey.
 * Every handle is owned by a unique_ptr with its matching free function, so early error returns
 * release them.
 */
#include "core/ed25519.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace velkor {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

// Takes the first queued error, then clears the queue so later calls do not report stale errors.
std::string lastOpensslError() {
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return "unknown OpenSSL error";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

Result<Pkey> readPrivateKey(std::string_view pem) {
    // A read-only memory BIO over the PEM text; the key is then parsed with no password callback
    // or callback data given.
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return Error("read key: out of memory");
    Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key) return Error("read key: " + lastOpensslError());
    // Keys of any other algorithm are refused here, before callers sign or derive a public key.
    if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return Error("read key: not an Ed25519 private key");
    return key;
}

}  // namespace

Result<std::string> ed25519GenerateKeyPem() {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
        return Error("generate key: " + lastOpensslError());
    // Ownership of the generated key passes to the wrapper so the write-failure path frees it.
    Pkey key(raw);
    Bio bio(BIO_new(BIO_s_mem()));
    // Written unencrypted, with no cipher and no password, as PKCS#8 PEM.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return Error("generate key: " + lastOpensslError());
    char* data = nullptr;
    // The pointer refers into the BIO's memory, so the text is copied before the BIO is freed.
    long len = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(len));
}

Result<std::string> ed25519PublicKey(std::string_view privateKeyPem) {
    auto key = readPrivateKey(privateKeyPem);
    if (!key) return key.error();
    std::string out(32, '\0');
    size_t len = out.size();
    // The length check rejects any raw key that is not exactly 32 bytes.
    if (EVP_PKEY_get_raw_public_key(key->get(), reinterpret_cast<unsigned char*>(out.data()), &len) != 1 || len != 32)
        return Error("public key: " + lastOpensslError());
    return out;
}

Result<std::string> ed25519Sign(std::string_view privateKeyPem, std::string_view message) {
    auto key = readPrivateKey(privateKeyPem);
    if (!key) return key.error();
    MdCtx ctx(EVP_MD_CTX_new());
    std::string sig(64, '\0');
    size_t len = sig.size();
    // Ed25519 signs the whole message in one step, so no separate digest is named and the one-shot
    // DigestSign is used.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key->get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
        return Error("sign: " + lastOpensslError());
    sig.resize(len);
    return sig;
}

bool ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature) {
    // Wrong sizes answer false before OpenSSL sees them.
    if (publicKey.size() != 32 || signature.size() != 64) return false;
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                         reinterpret_cast<const unsigned char*>(publicKey.data()), publicKey.size()));
    MdCtx ctx(EVP_MD_CTX_new());
    bool ok = key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
              EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                               reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    // Clears errors from a failed check so a later unrelated call does not report them.
    ERR_clear_error();
    return ok;
}

}  // namespace velkor
