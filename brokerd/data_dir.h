#pragma once
// The broker's data folder: created owner-only, holding "broker.db" (plus its WAL files) and
// "broker.lock", which one running server holds so two servers never share a folder.
#include <filesystem>

#include "core/error.h"

namespace velkor::broker {

inline constexpr const char* kDatabaseFile = "broker.db";

Status ensureDataDir(const std::filesystem::path& dir);

// An exclusive lock on the folder for the life of this object.
class DataDirLock {
public:
    static Result<DataDirLock> acquire(const std::filesystem::path& dir);
    DataDirLock(DataDirLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    DataDirLock& operator=(DataDirLock&&) = delete;
    ~DataDirLock();

private:
    explicit DataDirLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace velkor::broker
