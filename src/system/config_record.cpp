/*
 * Converts the configuration record to and from JSON using one table that pairs each key with a
 * string or bool member pointer and an omit-when-empty flag. The encoder and the decoder both walk
 * that table in order. Adding a field therefore takes one table entry.
 */
#include "system/config_record.h"

#include <array>
#include <nlohmann/json.hpp>
#include <variant>

namespace velkor {
namespace {

struct Field {
    const char* key;
    // The variant's alternative decides which JSON kind the key must hold when decoding.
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

}  // namespace

std::string encodeConfig(const appConfig& cfg) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const auto& f : kFields) {
        if (auto* s = std::get_if<std::string appConfig::*>(&f.member)) {
            const std::string& v = cfg.**s;
            // Keys not marked optional are written even when empty, so the first five keys are
            // present in every encoded file.
            if (!f.omitEmpty || !v.empty()) j[f.key] = v;
        } else {
            bool v = cfg.*std::get<bool appConfig::*>(f.member);
            if (!f.omitEmpty || v) j[f.key] = v;
        }
    }
    // Invalid UTF-8 in a value is replaced rather than making dump throw.
    return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<appConfig> decodeConfig(std::string_view text) {
    // Parsing is called without exceptions; a syntax error yields a discarded value instead.
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) return Error("decode config: invalid JSON");
    // A document that is JSON null decodes as an empty record.
    if (j.is_null()) return appConfig{};
    if (!j.is_object()) return Error("decode config: not a JSON object");
    appConfig cfg;
    for (const auto& f : kFields) {
        auto it = j.find(f.key);
        // A missing key or a null value keeps the field's default, while the first value of the
        // wrong kind fails the whole decode.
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

}  // namespace velkor
