#pragma once
// Update information for agents: a JSON manifest (latest, url, sha256, notes, mandatory,
// signature) kept
// by the operator, optionally with the update file that the broker serves itself. Both are read
// again when they change on disk, so a new release needs no restart.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace velkor::broker {

// Where the update lives: the --update-manifest/--update-file settings, else what
// `velkor-broker publish-update` wrote into the data folder (published = true: either file may
// be missing, which answers 404 like a broker without update information).
struct UpdatePaths {
    std::filesystem::path manifest;
    std::filesystem::path file;
    bool published = false;
};
inline constexpr const char* kPublishedFolder = "update";
inline constexpr const char* kPublishedManifest = "manifest.json";
inline constexpr const char* kPublishedFile = "velkor-update";
UpdatePaths updatePathsFor(const std::string& manifestSetting, const std::string& fileSetting, const std::string& dataDir);

class UpdateInfoSource {
public:
    explicit UpdateInfoSource(UpdatePaths paths)
        : manifest_(std::move(paths.manifest)), file_(std::move(paths.file)), published_(paths.published) {}

    bool configured() const { return !manifest_.empty() && (!published_ || exists(manifest_)); }
    bool hasFile() const { return !file_.empty() && (!published_ || exists(file_)); }
    const std::filesystem::path& file() const { return file_; }

    // The answer for GET /api/v1/agent/update. With an update file, `url` defaults to
    // `fileUrl` and `sha256` is the file's digest.
    Result<nlohmann::ordered_json> current(const std::string& fileUrl);

private:
    Result<std::string> fileDigest();
    static bool exists(const std::filesystem::path& p) {
        std::error_code ec;
        return std::filesystem::is_regular_file(p, ec);
    }

    std::filesystem::path manifest_;
    std::filesystem::path file_;
    bool published_ = false;
    // Digest cache, valid while the file's size and modification time stay the same.
    std::optional<std::pair<std::uintmax_t, std::filesystem::file_time_type>> digestKey_;
    std::string digest_;
};

}  // namespace velkor::broker
