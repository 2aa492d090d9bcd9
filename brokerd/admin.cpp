/*
 * Runs the admin subcommand: splits the arguments into flags for parseConfig() and command words,
 * checks the command and its word count, opens the store and hands it to the list, delete or
 * rotate handler. Each handler prints its result to standard output and failures to standard
 * error, answering 0 on success and 1 on failure. Usage mistakes answer 2 together with the usage
 * text.
 */
#include "admin.h"

#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "auth.h"
#include "config.h"
#include "data_dir.h"
#include "records_json.h"
#include "open_store.h"

namespace velkor::broker {
namespace {

int usage(const std::string& why) {
    std::fprintf(stderr, "velkor-broker admin: %s\n\n%s", why.c_str(), usageText().c_str());
    return 2;
}

int listClients(Store& store) {
    auto clients = store.loadClients();
    if (!clients) {
        std::fprintf(stderr, "list: %s\n", clients.error().what());
        return 1;
    }
    // The header uses the same column widths as the rows below it.
    std::printf("%-8s %-7s %-7s %-25s %-25s %-40s %s\n", "ID", "ROLE", "ONLINE", "CREATED", "LAST SEEN", "MACHINE ID",
                "NAME");
    // A single time sample for all rows keeps the ONLINE column consistent across the listing.
    const int64_t now = nowMs();
    for (const auto& c : clients.value()) {
        std::printf("%-8s %-7s %-7s %-25s %-25s %-40s %s\n", c.id.c_str(), c.role.c_str(), isOnline(c, now) ? "yes" : "no",
                    formatTime(c.createdAt).c_str(), formatTime(c.lastSeen).c_str(), c.machineId.c_str(),
                    c.displayName.c_str());
    }
    return 0;
}

int deleteClient(Store& store, const std::string& id) {
    auto deleted = store.deleteClient(id);
    if (!deleted) {
        std::fprintf(stderr, "delete %s: %s\n", id.c_str(), deleted.error().what());
        return 1;
    }
    // A successful call that removed nothing holds false, which counts as a failure.
    if (!deleted.value()) {
        std::fprintf(stderr, "delete %s: no such client\n", id.c_str());
        return 1;
    }
    std::printf("deleted client %s; it registers afresh and receives a new ID and secret\n", id.c_str());
    return 0;
}

int rotateClient(Store& store, const std::string& id) {
    auto found = store.findClient(id);
    // A storage error and a missing client both stop here; `found` being true means the error text
    // is not read.
    if (!found || !found.value()) {
        std::fprintf(stderr, "rotate %s: %s\n", id.c_str(), found ? "no such client" : found.error().what());
        return 1;
    }
    auto secret = newClientSecret();
    if (!secret) {
        std::fprintf(stderr, "rotate %s: %s\n", id.c_str(), secret.error().what());
        return 1;
    }
    // The record is copied so that only the secret hash and its issue time change.
    Client c = *found.value();
    c.secretHash = hashSecret(secret.value());
    c.secretIssuedAt = nowMs();
    if (auto st = store.updateClient(c); !st) {
        std::fprintf(stderr, "rotate %s: %s\n", id.c_str(), st.error().what());
        return 1;
    }
    // The plain secret is printed only here; the store keeps only its hash.
    std::printf("new secret for client %s (shown once; the old one no longer works):\n%s\n", id.c_str(),
                secret->c_str());
    return 0;
}

}  // namespace

int runAdmin(const std::vector<std::string>& args) {
    std::vector<std::string> flags, words;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i].rfind("--", 0) == 0) {
            flags.push_back(args[i]);
            // A flag without '=' takes the next argument as its value, so "--data-dir /srv list"
            // gives flags {"--data-dir", "/srv"} and words {"list"}.
            if (args[i].find('=') == std::string::npos && i + 1 < args.size()) flags.push_back(args[++i]);
        } else {
            words.push_back(args[i]);
        }
    }
    auto cfg = parseConfig(flags);
    if (!cfg) return usage(cfg.error().text());
    if (words.empty()) return usage("missing command (list, delete or rotate)");
    const std::string& cmd = words[0];
    // list takes no further word, while delete and rotate take exactly one ID; this check comes
    // first, so a lone "foo" is reported as wrong arguments rather than as unknown.
    if (cmd == "list" ? words.size() != 1 : words.size() != 2) return usage("wrong arguments for " + cmd);
    if (cmd != "list" && cmd != "delete" && cmd != "rotate") return usage("unknown command " + cmd);

    auto dbFile = std::filesystem::path(cfg->dataDir) / kDatabaseFile;
    // With no separate database configured, the data folder's database file must already exist
    // before the store is opened.
    if (cfg->database.empty() && !std::filesystem::exists(dbFile)) {
        std::fprintf(stderr, "velkor-broker admin: no database at %s\n", dbFile.c_str());
        return 1;
    }
    auto store = openStore(*cfg, false);
    if (!store) {
        std::fprintf(stderr, "velkor-broker admin: %s\n", store.error().what());
        return 1;
    }
    if (cmd == "list") return listClients(**store);
    if (cmd == "delete") return deleteClient(**store, words[1]);
    return rotateClient(**store, words[1]);
}

}  // namespace velkor::broker
