#pragma once
// Protection of stored secrets for the current user: AES-256-GCM under a random 32-byte key
// kept in an owner-only file. A text protected under one key file fails to unprotect under
// another (a configuration copied from another user or machine).
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/secret_protection.h"

namespace velkor {

class UserKeyProtector final : public SecretProtector {
public:
    explicit UserKeyProtector(std::filesystem::path keyFile) : keyFile_(std::move(keyFile)) {}

    // Sealed bytes (nonce || ciphertext || tag); the key file is created on first use.
    Result<std::string> seal(std::string_view plain) const override;
    // Fails when the key file is missing or the data was sealed under another key.
    Result<std::string> open(std::string_view sealed) const override;

    const std::filesystem::path& keyFile() const { return keyFile_; }

private:
    Result<std::string> loadKey(bool create) const;
    std::filesystem::path keyFile_;
};

}  // namespace velkor
