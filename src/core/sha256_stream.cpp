/*
 * Wraps an OpenSSL EVP digest context set up for SHA-256: the constructor creates and initialises
 * it, update feeds bytes in any number of pieces, and finishHex finalises it and hex-encodes the
 * 32-byte digest.
 */
#include "core/sha256_stream.h"

#include <openssl/evp.h>

#include "core/encoding.h"

namespace velkor {

struct Sha256Stream::Ctx {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ~Ctx() { EVP_MD_CTX_free(md); }
};

Sha256Stream::Sha256Stream() : ctx_(std::make_unique<Ctx>()) { EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr); }

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::string_view data) { EVP_DigestUpdate(ctx_->md, data.data(), data.size()); }

std::string Sha256Stream::finishHex() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_->md, out, &len);
    return hexEncode(std::string_view(reinterpret_cast<const char*>(out), len));
}

}  // namespace velkor
