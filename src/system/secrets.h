#pragma once
// Secrets issued by the broker are stored only in protected form: AES-256-GCM under the
// current user's key file (data folder, owner-only), then standard Base64.
// Empty in gives empty out, without touching the key.
#include <string>
#include <string_view>

#include "core/error.h"

namespace velkor {

Result<std::string> protectSecret(std::string_view plain);
// Fails on damaged Base64, a missing key or a text protected under another key.
Result<std::string> unprotectSecret(std::string_view enc);

}  // namespace velkor
