#include "system/config.h"

#include <unistd.h>

#include <array>
#include <climits>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <variant>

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

struct Field {
    const char* key;
    std::variant<std::string appConfig::*, bool appConfig::*> member;
    bool omitEmpty;
};

// File order of the keys.
const std::array<Field, 20> kFields{{
    {"broker", &appConfig::broker, false},
    {"name", &appConfig::name, false},
    {"machine_id", &appConfig::machineID, false},
    {"agent_id", &appConfig::agentID, false},
    {"secret_enc", &appConfig::secretEnc, false},
    {"secret_issued_at", &appConfig::secretIssuedAt, true},
    {"updated_at", &appConfig::updatedAt, true},
    {"viewer_id", &appConfig::viewerID, true},
    {"viewer_secret_enc", &appConfig::viewerSecretEnc, true},
    {"viewer_secret_issued_at", &appConfig::viewerSecretIssuedAt, true},
    {"close_action", &appConfig::closeAction, true},
    {"password_hash", &appConfig::passwordHash, true},
    {"password_salt", &appConfig::passwordSalt, true},
    {"codec", &appConfig::codec, true},
    {"debug_logs", &appConfig::debugLogs, true},
    {"profile_first_name", &appConfig::profileFirstName, true},
    {"profile_last_name", &appConfig::profileLastName, true},
    {"profile_middle_name", &appConfig::profileMiddleName, true},
    {"profile_nickname", &appConfig::profileNickname, true},
    {"profile_avatar", &appConfig::profileAvatar, true},
}};

Status saveLocked(appConfig& cfg, const std::filesystem::path& path) {
    cfg.updatedAt = nowRfc3339Utc();
    return writeFileAtomic(path, encodeConfig(cfg), 0600);
}

Result<appConfig> loadFrom(const std::filesystem::path& path) {
    auto text = readFile(path);
    if (!text.ok()) return text.error();
    return decodeConfig(*text);
}

}  // namespace

std::string encodeConfig(const appConfig& cfg) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const auto& f : kFields) {
        if (auto* s = std::get_if<std::string appConfig::*>(&f.member)) {
            const std::string& v = cfg.**s;
            if (!f.omitEmpty || !v.empty()) j[f.key] = v;
        } else {
            bool v = cfg.*std::get<bool appConfig::*>(f.member);
            if (!f.omitEmpty || v) j[f.key] = v;
        }
    }
    return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<appConfig> decodeConfig(std::string_view text) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) return Error("decode config: invalid JSON");
    if (j.is_null()) return appConfig{};
    if (!j.is_object()) return Error("decode config: not a JSON object");
    appConfig cfg;
    for (const auto& f : kFields) {
        auto it = j.find(f.key);
        if (it == j.end() || it->is_null()) continue;
        if (auto* s = std::get_if<std::string appConfig::*>(&f.member)) {
            if (!it->is_string()) return Error(std::string("decode config: ") + f.key + " is not a string");
            cfg.**s = it->get<std::string>();
        } else {
            if (!it->is_boolean()) return Error(std::string("decode config: ") + f.key + " is not a boolean");
            cfg.*std::get<bool appConfig::*>(f.member) = it->get<bool>();
        }
    }
    return cfg;
}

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
        for (const char* file : {"config.json", "machine_id", "secret.dat"}) {
            std::filesystem::remove(dir / file, ec);
        }
    }
    return {};
}

std::string hostName() {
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
        if (auto id = trim(*text); !id.empty()) return id;
    }
    auto bytes = random(16);
    if (!bytes.ok()) return machineIDFallback(hostName());
    std::string id = hexEncode(*bytes);
    (void)writeFileAtomic(path, id + "\n", 0600);
    return id;
}

std::string loadOrCreateMachineID() { return loadOrCreateMachineID(randomBytes); }

}  // namespace velkor
