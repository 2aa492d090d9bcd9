#pragma once
// The user's known folders (desktop, videos, pictures) as the XDG user-dirs rules give them.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/user_folders.h"

namespace velkor::xdg {

// The value of `key` (e.g. "XDG_DESKTOP_DIR") in the text of a user-dirs.dirs file, with a
// leading "$HOME" replaced by `home`; empty when the key is missing or names $HOME itself.
std::string userDirFromConfig(std::string_view fileText, std::string_view key, const std::string& home);

// The folder `key` of $XDG_CONFIG_HOME/user-dirs.dirs (else ~/.config/user-dirs.dirs), else
// ~/`fallback`.
std::filesystem::path userKnownDir(std::string_view key, std::string_view fallback);

}  // namespace velkor::xdg
