#pragma once
// The per-user configuration record "config.json" and the machine identity "machine_id".
//
// The record is never cached: every reader loads the file afresh; every writer goes through
// updateConfig (load, change, save) under one process-wide lock plus an advisory lock on the
// configuration folder, so a desktop and a headless agent running at once lose no field.
#include <functional>
#include <string>

#include "core/error.h"
#include "system/config_record.h"

namespace velkor {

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
