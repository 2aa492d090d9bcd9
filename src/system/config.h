#pragma once
// The per-user configuration record "config.json" and the machine identity "machine_id".
//
// The record is never cached: every reader loads the file afresh; every writer goes through
// updateConfig (load, change, save) under one process-wide lock plus an advisory lock on the
// configuration folder, so a desktop and a headless agent running at once lose no field.
#include <functional>
#include <string>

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

// The decoded file, or its read error (a missing file too) or its decode error.
Result<appConfig> loadConfig();
// Sets cfg.updatedAt to the current UTC time and writes the whole file atomically (0600).
Status saveConfig(appConfig& cfg);
// Loads (an empty record when loading fails), applies `mut`, saves. `mut` runs under the
// configuration lock and must not call back into these functions.
Status updateConfig(const std::function<void(appConfig&)>& mut);

// Protects `secret` first (its error leaves the file untouched), then in one update sets
// broker, name, machine_id and agent_id (also when empty), secret_enc only when the protected
// text is non-empty and secret_issued_at only when issuedAt is non-empty.
Status persistAgentSecret(const std::string& broker, const std::string& name, const std::string& machineID,
                          const std::string& agentID, const std::string& secret, const std::string& issuedAt);
// The same for viewer_id, viewer_secret_enc and viewer_secret_issued_at.
Status persistViewerSecret(const std::string& broker, const std::string& name, const std::string& machineID,
                           const std::string& viewerID, const std::string& secret, const std::string& issuedAt);

// Deletes the configuration file and, when APPDATA is set, "config.json", "machine_id" and
// "secret.dat" of the folder under it. Always succeeds.
Status resetLocalIdentity();

// The stored machine ID (trimmed), or a new random one (32 lower-case hex digits, written to
// "machine_id"), or, when the random source fails, machineIDFallback(host name).
std::string loadOrCreateMachineID();
// Same, with the random source given (tests make it fail).
std::string loadOrCreateMachineID(const std::function<Result<std::string>(size_t)>& random);
// SHA-256 hex of "<host or unknown-host>|linux|amd64".
std::string machineIDFallback(const std::string& hostName);

// The computer's host name; empty when unknown.
std::string hostName();

}  // namespace velkor
