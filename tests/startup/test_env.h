#pragma once
// Test helpers: a private temporary folder and environment variables restored on scope exit.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace velkor::testing {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "velkor-test.XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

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
