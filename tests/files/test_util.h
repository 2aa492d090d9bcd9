/*
 * TempDir makes a unique folder with mkdtemp and removes it recursively when destroyed. ScopedEnv
 * sets an environment variable and then restores or unsets it. The free functions write whole
 * files, read them back, and generate repeatable pseudo-random bytes.
 */
#pragma once
// Temporary folders and small file helpers for the file-service tests.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace velkor::testing {

class TempDir {
public:
    // mkdtemp fills in XXXXXX in place. On failure path_ stays empty, so the destructor skips
    // removal.
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "velkor-files-XXXXXX").string();
        char* p = ::mkdtemp(tmpl.data());
        if (p) path_ = p;
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of the destructor.
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // Joins with a plain '/' and no normalization, so results such as "dir/sub/.." stay textual.
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // Records whether the variable existed, so the destructor can choose between restoring it
        // and unsetting it.
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_) ::setenv(name_, old_.c_str(), 1); else ::unsetenv(name_);
    }

private:
    // Only the pointer is stored, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    std::string old_;
    bool had_ = false;
};

inline void writeBytes(const std::string& path, const std::string& data) {
    // Creates missing parent folders first, so a nested path works in one call.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string randomData(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    // A fixed seed gives the same bytes on every run; each byte is the low 8 bits of one generator
    // output.
    for (char& c : s) c = char(rng() & 0xff);
    return s;
}

}  // namespace velkor::testing
