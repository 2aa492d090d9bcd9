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
    PgLimits limits{static_cast<int>(cfg.databaseStatementTimeoutSeconds),
                           static_cast<int>(cfg.databaseConnectTimeoutSeconds)};
    auto store = PgStore::open(cfg.database, serving, limits);
    if (!store) return store.error();
    return std::unique_ptr<Store>(std::move(store.value()));
}

Result<std::vector<std::unique_ptr<Store>>> openPoolStores(const Config& cfg) {
    std::vector<std::unique_ptr<Store>> stores;
    auto first = openStore(cfg, true);
    if (!first) return first.error();
    stores.push_back(std::move(first.value()));
    if (cfg.database.empty()) return stores;
    const auto& pg = static_cast<const PgStore&>(*stores.front());
    while (stores.size() < static_cast<size_t>(cfg.databaseConnections)) {
        auto more = pg.openSibling();
        if (!more) return wrap("storage pool", more.error());
        stores.push_back(std::move(more.value()));
    }
    return stores;
}

std::string describeStore(const Config& cfg) {
    if (cfg.database.empty()) return (std::filesystem::path(cfg.dataDir) / kDatabaseFile).string();
    return redactConninfo(cfg.database);
}

}  // namespace velkor::broker
