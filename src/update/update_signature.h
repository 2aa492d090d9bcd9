#pragma once
// The signature of an update. A build with a pinned Ed25519 public key (core/build_info.h)
// takes an update only when the broker's update information carries `signature`: the standard
// Base64 of the Ed25519 signature over updateSignedText(latest, sha256). It binds the version
// to the file's digest, so neither can be swapped for another (an older build, a different
// file) without the private key.
#include <string>
#include <string_view>

#include "core/error.h"

namespace velkor {

// The exact bytes that are signed: version as given, digest trimmed and in lower case.
std::string updateSignedText(std::string_view latest, std::string_view sha256);

// Success when `publicKeyHex` is empty (no pinned key) or the signature is valid.
Status verifyUpdateSignature(std::string_view publicKeyHex, std::string_view latest, std::string_view sha256,
                             std::string_view signature);

}  // namespace velkor
