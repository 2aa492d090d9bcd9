/*
 * Builds the signed text of an update and checks its Ed25519 signature against the pinned key.
 */
#include "update/update_signature.h"

#include "core/ed25519.h"
#include "core/encoding.h"
#include "core/strings.h"

namespace velkor {

std::string updateSignedText(std::string_view latest, std::string_view sha256) {
    // For example, latest "1.2" and sha256 " AB " give "velkor-update v1\nversion 1.2\nsha256
    // ab\n".
    return "velkor-update v1\nversion " + std::string(latest) + "\nsha256 " + toLower(trim(sha256)) + "\n";
}

Status verifyUpdateSignature(std::string_view publicKeyHex, std::string_view latest, std::string_view sha256,
                             std::string_view signature) {
    // With no pinned key, every update passes, signed or not.
    if (publicKeyHex.empty()) return {};
    auto key = hexDecode(publicKeyHex);
    // The key must decode to exactly 32 bytes before the signature is looked at.
    if (!key || key->size() != 32) return Error("pinned update key is not 32 bytes of hex");
    const std::string sigText = trim(signature);
    if (sigText.empty()) return Error("update is not signed");
    auto sig = base64Decode(sigText);
    if (!sig) return Error("update signature is not Base64");
    if (!ed25519Verify(*key, updateSignedText(latest, sha256), *sig))
        return Error("update signature does not match the pinned key");
    return {};
}

}  // namespace velkor
