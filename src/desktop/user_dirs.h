#pragma once
// The user's desktop folder as the XDG user-dirs rules give it.
#include <filesystem>
#include <string>
#include <string_view>

namespace velkor {

// The value of `key` (e.g. "XDG_DESKTOP_DIR") in the text of a user-dirs.dirs file, with a
// leading "$HOME" replaced by `home`; empty when the key is missing or names $HOME itself.
std::string userDirFromConfig(std::string_view fileText, std::string_view key, const std::string& home);

// $XDG_CONFIG_HOME/user-dirs.dirs (else ~/.config/user-dirs.dirs) XDG_DESKTOP_DIR, else ~/Desktop.
std::filesystem::path userDesktopDir();

}  // namespace velkor
