#pragma once
// Protection of stored secrets for the current user: a text protected for one user (or on one
// machine) does not unprotect for another. The Linux backend seals with AES-256-GCM under a
// random key in an owner-only file of the user's data folder (platform/linux/secrets).
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace velkor {

class SecretProtector {
public:
    virtual ~SecretProtector() = default;
    // Sealed bytes; what the backend needs (a key) is created on first use.
    virtual Result<std::string> seal(std::string_view plain) const = 0;
    // Fails when the key is missing or the data was sealed for another user or machine.
    virtual Result<std::string> open(std::string_view sealed) const = 0;
};

// The current user's protector; `dataDir` is the user's data folder, where a backend keeps what
// it needs (on Linux the key file "user.key").
std::unique_ptr<SecretProtector> userSecretProtector(const std::filesystem::path& dataDir);

}  // namespace velkor
