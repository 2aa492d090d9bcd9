#pragma once
// Ed25519 signatures (OpenSSL): keys as raw 32-byte public keys and PKCS#8 PEM private keys,
// signatures as raw 64 bytes.
#include <string>
#include <string_view>

#include "core/error.h"

namespace velkor {

// A new private key as PKCS#8 PEM text (what `openssl genpkey -algorithm ed25519` writes).
Result<std::string> ed25519GenerateKeyPem();
// The raw 32-byte public key of a PEM private key.
Result<std::string> ed25519PublicKey(std::string_view privateKeyPem);
// The raw 64-byte signature of `message`.
Result<std::string> ed25519Sign(std::string_view privateKeyPem, std::string_view message);
// True only for a valid signature by `publicKey` (raw 32 bytes) over `message`.
bool ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature);

}  // namespace velkor
