#pragma once
// The user's known folders. The Linux backend reads the XDG user-dirs setting
// (platform/linux/xdg).
#include <filesystem>

namespace velkor {

enum class UserFolder { desktop, videos, pictures };

// The folder as the user's settings name it, else ~/Desktop, ~/Videos or ~/Pictures. It may
// not exist yet.
std::filesystem::path userFolder(UserFolder which);

}  // namespace velkor
