#include "open_store.h"

#include <filesystem>

#include "data_dir.h"
#include "pg_store.h"
#include "sqlite_store.h"

namespace velkor::broker {

Result<std::unique_ptr<Store>> openStore(const Config& cfg, bool serving) {
    if (cfg.database.empty()) {
        auto store = SqliteStore::open(std::filesystem::path(cfg.dataDir) / kDatabaseFile);
        if (!store) return store.error();
        return std::unique_ptr<Store>(std::move(store.value()));
    }
    auto store = PgStore::open(cfg.database, serving);
    if (!store) return store.error();
    return std::unique_ptr<Store>(std::move(store.value()));
}

std::string describeStore(const Config& cfg) {
    if (cfg.database.empty()) return (std::filesystem::path(cfg.dataDir) / kDatabaseFile).string();
    return redactConninfo(cfg.database);
}

}  // namespace velkor::broker
