#include "system/secrets.h"

#include "core/encoding.h"
#include "platform/secret_protection.h"
#include "system/paths.h"

namespace velkor {
namespace {

std::unique_ptr<SecretProtector> userProtector() { return userSecretProtector(dataDir()); }

}  // namespace

Result<std::string> protectSecret(std::string_view plain) {
    if (plain.empty()) return std::string();
    auto sealed = userProtector()->seal(plain);
    if (!sealed.ok()) return Error("protect secret", sealed.error());
    return base64Encode(*sealed);
}

Result<std::string> unprotectSecret(std::string_view enc) {
    if (enc.empty()) return std::string();
    auto raw = base64Decode(enc);
    if (!raw.ok()) return raw.error();
    auto plain = userProtector()->open(*raw);
    if (!plain.ok()) return Error("unprotect secret", plain.error());
    return std::move(*plain);
}

}  // namespace velkor
