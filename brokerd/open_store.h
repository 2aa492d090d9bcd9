#pragma once
// Picks the storage the settings name: the SQLite file in the data folder by default, or the
// PostgreSQL database of --database.
#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "store.h"

namespace velkor::broker {

// `serving`: for the server, which keeps other servers out of its database.
Result<std::unique_ptr<Store>> openStore(const Config& cfg, bool serving);

// The connections of a broker's storage pool: the first is openStore(cfg, true); PostgreSQL
// adds more up to --database-connections, SQLite stays at one (its writes take turns anyway).
Result<std::vector<std::unique_ptr<Store>>> openPoolStores(const Config& cfg);

// Where the data lives, for log lines (a password is never shown).
std::string describeStore(const Config& cfg);

}  // namespace velkor::broker
