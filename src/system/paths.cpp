#include "system/paths.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace velkor {
namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::filesystem::path ensure(std::filesystem::path dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
}

}  // namespace

std::filesystem::path configDir() {
    std::filesystem::path base;
    if (auto appData = env("APPDATA"); !appData.empty()) {
        base = appData;
    } else if (auto xdg = env("XDG_CONFIG_HOME"); !xdg.empty()) {
        base = xdg;
    } else if (auto home = env("HOME"); !home.empty()) {
        base = std::filesystem::path(home) / ".config";
    } else {
        base = ".";
    }
    return ensure(base / kAppFolderName);
}

std::filesystem::path configPath() { return configDir() / "config.json"; }

std::filesystem::path machineIdPath() { return configDir() / "machine_id"; }

std::filesystem::path dataDir() {
    std::filesystem::path base;
    if (auto xdg = env("XDG_DATA_HOME"); !xdg.empty()) {
        base = xdg;
    } else if (auto home = env("HOME"); !home.empty()) {
        base = std::filesystem::path(home) / ".local" / "share";
    } else {
        base = ".";
    }
    return ensure(base / kAppFolderName);
}

}  // namespace velkor
