#pragma once
// The operator's own profile: names and nickname in the configuration, the picture in the
// file "profile_avatar" + extension next to it. The bridge calls answer texts the page shows
// ("ok" on success).
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "broker/signal_messages.h"

namespace velkor {

// The largest picture we keep or send: the profile travels to every agent as one signal, and
// the broker refuses signal payloads above 768 KiB.
inline constexpr size_t kMaxAvatarBytes = 512 * 1024;

// The picture file in `dir`: the configured name's last path component, else the first of
// profile_avatar.png/.jpg/.jpeg/.webp that exists, else profile_avatar.png.
std::filesystem::path avatarPath(const std::filesystem::path& dir, std::string_view configuredName);
// "image/jpeg" for .jpg/.jpeg, "image/webp" for .webp, else "image/png" (extension lower-cased).
std::string avatarMime(const std::filesystem::path& file);
// "data:<mime>;base64,<bytes>", or "" when the file is missing, empty or larger than the limit.
std::string avatarDataURL(const std::filesystem::path& file);

// This machine's profile: agent ID, the four names (trimmed) and the picture; all empty when
// there is no configuration.
profileInfo loadLocalProfileInfo();

// Profile_load: {"first_name","last_name","middle_name","nickname"[,"avatar_data"]}.
std::string profileLoad();
// Profile_save: writes the four trimmed names ("avatar_data" is ignored).
std::string profileSave(std::string_view json);
// Profile_avatar_save: a "data:<mime>;base64,<data>" picture becomes profile_avatar.<ext>.
std::string profileAvatarSave(std::string_view dataURL);

}  // namespace velkor
