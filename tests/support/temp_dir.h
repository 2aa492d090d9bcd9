#pragma once
// A private temporary folder (mode 0700) removed with everything in it on destruction.
#include <filesystem>

namespace velkor::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace velkor::test
