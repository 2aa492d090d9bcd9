/*
 * Reads and writes the configuration record and the machine ID file. Every write goes through
 * saveLocked while a ConfigLock is held. updateConfig does the whole load-change-save inside that
 * one lock, so concurrent writers do not drop each other's fields. persistSecret builds on it for
 * the agent and viewer identities, choosing their fields through member pointers.
 */
#include "system/config.h"

#include <unistd.h>

#include <climits>
#include <filesystem>

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/fs.h"
#include "core/strings.h"
#include "core/time.h"
#include "system/config_lock.h"
#include "system/paths.h"
#include "system/secrets.h"

namespace velkor {
namespace {

Status saveLocked(appConfig& cfg, const std::filesystem::path& path) {
    // The timestamp lands in the caller's record too, since cfg is taken by reference.
    cfg.updatedAt = nowRfc3339Utc();
    return writeFileAtomic(path, encodeConfig(cfg), 0600);
}

Result<appConfig> loadFrom(const std::filesystem::path& path) {
    auto text = readFile(path);
    if (!text.ok()) return text.error();
    return decodeConfig(*text);
}

}  // namespace

Result<appConfig> loadConfig() { return loadFrom(configPath()); }

Status saveConfig(appConfig& cfg) {
    auto dir = configDir();
    ConfigLock lock(dir);
    return saveLocked(cfg, dir / "config.json");
}

Status updateConfig(const std::function<void(appConfig&)>& mut) {
    auto dir = configDir();
    ConfigLock lock(dir);
    auto path = dir / "config.json";
    auto loaded = loadFrom(path);
    // Any load failure, a missing file included, starts from an empty record, so fields that could
    // not be read are written back empty.
    appConfig cfg = loaded.ok() ? std::move(*loaded) : appConfig{};
    if (mut) mut(cfg);
    return saveLocked(cfg, path);
}

namespace {

// The fields of one role's identity in the record.
struct identityFields {
    std::string appConfig::*id;
    std::string appConfig::*secretEnc;
    std::string appConfig::*issuedAt;
};

Status persistSecret(const identityFields& f, const std::string& broker, const std::string& name,
                     const std::string& machineID, const std::string& id, const std::string& secret,
                     const std::string& issuedAt) {
    // Protecting the secret happens before updateConfig takes the configuration lock.
    auto enc = protectSecret(secret);
    if (!enc.ok()) return enc.error();
    return updateConfig([&](appConfig& c) {
        c.broker = broker;
        c.name = name;
        c.machineID = machineID;
        c.*f.id = id;
        if (!enc->empty()) c.*f.secretEnc = *enc;
        if (!issuedAt.empty()) c.*f.issuedAt = issuedAt;
    });
}

}  // namespace

Status persistAgentSecret(const std::string& broker, const std::string& name, const std::string& machineID,
                          const std::string& agentID, const std::string& secret, const std::string& issuedAt) {
    return persistSecret({&appConfig::agentID, &appConfig::secretEnc, &appConfig::secretIssuedAt}, broker, name,
                         machineID, agentID, secret, issuedAt);
}

Status persistViewerSecret(const std::string& broker, const std::string& name, const std::string& machineID,
                           const std::string& viewerID, const std::string& secret, const std::string& issuedAt) {
    return persistSecret({&appConfig::viewerID, &appConfig::viewerSecretEnc, &appConfig::viewerSecretIssuedAt},
                         broker, name, machineID, viewerID, secret, issuedAt);
}

Status resetLocalIdentity() {
    std::error_code ec;
    std::filesystem::remove(configPath(), ec);
    const char* appData = std::getenv("APPDATA");
    if (appData && *appData) {
        auto dir = std::filesystem::path(appData) / kAppFolderName;
        // ec absorbs each removal error, a missing file included, so the loop always goes on to
        // the next file.
        for (const char* file : {"config.json", "machine_id", "secret.dat"}) {
            std::filesystem::remove(dir / file, ec);
        }
    }
    return {};
}

std::string hostName() {
    // The buffer is zero-filled and one byte is held back, so the name stays terminated even when
    // gethostname truncates it.
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

std::string machineIDFallback(const std::string& host) {
    std::string text = (host.empty() ? std::string("unknown-host") : host) + "|linux|amd64";
    return hexEncode(sha256(text));
}

std::string loadOrCreateMachineID(const std::function<Result<std::string>(size_t)>& random) {
    auto path = machineIdPath();
    if (auto text = readFile(path); text.ok()) {
        // A file holding only white space counts as missing, and a new ID is made.
        if (auto id = trim(*text); !id.empty()) return id;
    }
    auto bytes = random(16);
    // The fallback is not written to the file, so a later call with a working random source makes
    // and stores a new ID.
    if (!bytes.ok()) return machineIDFallback(hostName());
    std::string id = hexEncode(*bytes);
    (void)writeFileAtomic(path, id + "\n", 0600);
    return id;
}

std::string loadOrCreateMachineID() { return loadOrCreateMachineID(randomBytes); }

}  // namespace velkor
