#pragma once
// Update information for agents: a JSON manifest (latest, url, sha256, notes, mandatory) kept
// by the operator, optionally with the update file that the broker serves itself. Both are read
// again when they change on disk, so a new release needs no restart.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace velkor::broker {

class UpdateInfoSource {
public:
    UpdateInfoSource(std::filesystem::path manifest, std::filesystem::path file)
        : manifest_(std::move(manifest)), file_(std::move(file)) {}

    bool configured() const { return !manifest_.empty(); }
    bool hasFile() const { return !file_.empty(); }
    const std::filesystem::path& file() const { return file_; }

    // The answer for GET /api/v1/agent/update. With an update file, `url` defaults to
    // `fileUrl` and `sha256` is the file's digest.
    Result<nlohmann::ordered_json> current(const std::string& fileUrl);

private:
    Result<std::string> fileDigest();

    std::filesystem::path manifest_;
    std::filesystem::path file_;
    // Digest cache, valid while the file's size and modification time stay the same.
    std::optional<std::pair<std::uintmax_t, std::filesystem::file_time_type>> digestKey_;
    std::string digest_;
};

}  // namespace velkor::broker
