#pragma once
// Environment variables set for one scope and restored on its exit, and the per-user folders
// of the application pointed into a private folder.
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace velkor::testing {

class ScopedEnv {
public:
    ~ScopedEnv() {
        for (auto& [name, old] : saved_) {
            if (old) ::setenv(name.c_str(), old->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    void set(const std::string& name, const std::string& value) {
        save(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        save(name);
        ::unsetenv(name.c_str());
    }

private:
    void save(const std::string& name) {
        if (saved_.count(name)) return;
        const char* v = ::getenv(name.c_str());
        saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

// Points the configuration folder (APPDATA) and the key folder (XDG_DATA_HOME) into `dir`.
inline void isolateUserFolders(ScopedEnv& env, const std::filesystem::path& dir) {
    env.set("APPDATA", (dir / "appdata").string());
    env.set("XDG_DATA_HOME", (dir / "data").string());
    env.set("XDG_CONFIG_HOME", (dir / "xdgconfig").string());
    env.set("HOME", (dir / "home").string());
}

}  // namespace velkor::testing
