#pragma once
// Test helpers: a private temporary folder; ScopedEnv comes from support/scoped_env.h.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "../support/scoped_env.h"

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

}  // namespace velkor::testing
