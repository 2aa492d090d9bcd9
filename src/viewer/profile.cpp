/*
 * Reads and writes the operator's profile across two stores. The names and the picture's file name
 * sit in the configuration, reached through loadConfig and updateConfig; the picture bytes sit in
 * a file in configDir. Loading resolves the picture path, reads it as a base64 data URL within
 * kMaxAvatarBytes and trims every field. Saving names replaces all four fields at once. Saving a
 * picture writes the file first and then records its name. The bridge functions answer short texts
 * for the page instead of statuses.
 */
#include "viewer/profile.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "core/encoding.h"
#include "core/fs.h"
#include "core/strings.h"
#include "system/config.h"
#include "system/paths.h"

namespace velkor {
namespace fs = std::filesystem;

namespace {

constexpr const char* kAvatarStem = "profile_avatar";

// Rejects names that would point at the folder itself or at its parent.
bool usableName(const fs::path& name) {
    const std::string s = name.string();
    return !s.empty() && s != "." && s != "..";
}

}  // namespace

fs::path avatarPath(const fs::path& dir, std::string_view configuredName) {
    std::string configured = trim(configuredName);
    if (!configured.empty()) {
        // filename() keeps only the last component, so a configured "../x/pic.png" becomes
        // dir/pic.png and stays inside dir.
        fs::path name = fs::path(configured).filename();
        if (usableName(name)) return dir / name;
    }
    // The order decides which file wins when several exist: .png first, then .jpg, .jpeg and
    // .webp.
    for (const char* ext : {".png", ".jpg", ".jpeg", ".webp"}) {
        fs::path candidate = dir / (std::string(kAvatarStem) + ext);
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    // With nothing found, this .png path is returned even though it does not exist; the data URL
    // built from it is then empty.
    return dir / (std::string(kAvatarStem) + ".png");
}

std::string avatarMime(const fs::path& file) {
    std::string ext = toLower(file.extension().string());
    if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
    if (ext == ".webp") return "image/webp";
    return "image/png";
}

std::string avatarDataURL(const fs::path& file) {
    std::error_code ec;
    auto size = fs::file_size(file, ec);
    // The size is checked before reading, so an oversized file is never loaded. The bytes are
    // checked again, since the file may have changed between the two calls.
    if (ec || size == 0 || size > kMaxAvatarBytes) return {};
    auto bytes = readFile(file);
    if (!bytes.ok() || bytes->empty() || bytes->size() > kMaxAvatarBytes) return {};
    return "data:" + avatarMime(file) + ";base64," + base64Encode(*bytes);
}

profileInfo loadLocalProfileInfo() {
    auto cfg = loadConfig();
    // Without a configuration every field is empty, agentID included.
    if (!cfg.ok()) return {};
    profileInfo p;
    p.agentID = trim(cfg->agentID);
    p.firstName = trim(cfg->profileFirstName);
    p.lastName = trim(cfg->profileLastName);
    p.middleName = trim(cfg->profileMiddleName);
    p.nickname = trim(cfg->profileNickname);
    p.avatar = trim(avatarDataURL(avatarPath(configDir(), cfg->profileAvatar)));
    return p;
}

std::string profileLoad() {
    profileInfo p = loadLocalProfileInfo();
    nlohmann::ordered_json j;
    j["first_name"] = p.firstName;
    j["last_name"] = p.lastName;
    j["middle_name"] = p.middleName;
    j["nickname"] = p.nickname;
    if (!p.avatar.empty()) j["avatar_data"] = p.avatar;
    return j.dump();
}

std::string profileSave(std::string_view json) {
    // Every answer other than "ok" is a message text that the page shows as it is.
    if (trim(json).empty()) return "Пустые данные";
    auto j = nlohmann::json::parse(json, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return "Некорректные данные";
    std::string names[4];
    const char* keys[4] = {"first_name", "last_name", "middle_name", "nickname"};
    for (int i = 0; i < 4; ++i) {
        auto it = j.find(keys[i]);
        // A missing or null key saves an empty name, so leaving a field out clears it. Any other
        // value that is not a string rejects the whole payload before anything is written.
        if (it == j.end() || it->is_null()) continue;
        if (!it->is_string()) return "Некорректные данные";
        names[i] = trim(it->get<std::string>());
    }
    Status st = updateConfig([&](appConfig& c) {
        c.profileFirstName = names[0];
        c.profileLastName = names[1];
        c.profileMiddleName = names[2];
        c.profileNickname = names[3];
    });
    return st.ok() ? "ok" : "Ошибка сохранения";
}

std::string profileAvatarSave(std::string_view dataURL) {
    std::string text = trim(dataURL);
    if (text.empty()) return "Пустое изображение";
    const size_t comma = text.find(',');
    if (!startsWith(text, "data:") || comma == std::string::npos) return "Некорректный формат";
    std::string_view head = std::string_view(text).substr(0, comma);
    if (!endsWith(head, ";base64")) return "Некорректный формат";
    // The slice between "data:" and ";base64" is the MIME type. For "data:image/JPEG;base64" it is
    // "image/JPEG", lower-cased to "image/jpeg", which gives ".jpg". An empty or unknown type
    // falls back to ".png".
    std::string mime = toLower(trim(head.substr(5, head.size() - 5 - 7)));
    std::string ext = mime == "image/jpg" || mime == "image/jpeg" ? ".jpg" : mime == "image/webp" ? ".webp" : ".png";

    auto bytes = base64Decode(std::string_view(text).substr(comma + 1));
    if (!bytes.ok() || bytes->empty()) return "Не удалось декодировать";
    if (bytes->size() > kMaxAvatarBytes) return "Слишком большое изображение";

    // The file is always profile_avatar.<ext>, whatever name was configured before; an older file
    // with another extension stays in place.
    const std::string name = std::string(kAvatarStem) + ext;
    const fs::path dir = configDir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!writeFileAtomic(dir / name, *bytes, 0600).ok()) return "Ошибка записи";
    (void)updateConfig([&](appConfig& c) { c.profileAvatar = name; });
    return "ok";
}

}  // namespace velkor
