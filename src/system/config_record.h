#pragma once
// The fields of "config.json" and their file form, apart from the file itself (reading,
// locking, saving), so the decoder can be tested and fuzzed on its own.
#include <string>
#include <string_view>

#include "core/error.h"

namespace velkor {

struct appConfig {
    std::string broker;
    std::string name;
    std::string machineID;
    std::string agentID;
    std::string secretEnc;
    std::string secretIssuedAt;
    std::string updatedAt;
    std::string viewerID;
    std::string viewerSecretEnc;
    std::string viewerSecretIssuedAt;
    std::string closeAction;
    std::string passwordHash;
    std::string passwordSalt;
    std::string codec;
    bool debugLogs = false;
    std::string profileFirstName;
    std::string profileLastName;
    std::string profileMiddleName;
    std::string profileNickname;
    std::string profileAvatar;

    bool operator==(const appConfig&) const = default;
};

// File form: pretty-printed with two blanks, keys in fixed order, optional keys left out when
// empty (or false).
std::string encodeConfig(const appConfig& cfg);
// Unknown keys are ignored; a value of the wrong kind or a syntax error is an error.
Result<appConfig> decodeConfig(std::string_view text);

}  // namespace velkor
