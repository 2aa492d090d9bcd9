#pragma once
// Per-user folders of the application.
//
// Configuration folder: $APPDATA, else $XDG_CONFIG_HOME, else $HOME/.config, else "."; joined
// with "velkor-agent". Data folder (the key that protects stored secrets): $XDG_DATA_HOME, else
// $HOME/.local/share, else "."; joined with "velkor-agent". Every lookup creates the folder
// with its parents; a failure to create it is ignored (the later file operation reports it).
#include <filesystem>

namespace velkor {

inline constexpr const char* kAppFolderName = "velkor-agent";

std::filesystem::path configDir();
std::filesystem::path configPath();     // configDir() / "config.json"
std::filesystem::path machineIdPath();  // configDir() / "machine_id"
std::filesystem::path dataDir();

}  // namespace velkor
