/*
 * Creates a uniquely named folder under the system temp directory with mkdtemp and removes it with
 * all its contents on destruction.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace velkor::test {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velkor-test.XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("TempDir: mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace velkor::test
