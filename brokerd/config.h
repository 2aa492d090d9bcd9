#pragma once
// Broker settings from command-line flags and an optional configuration file.
//
// The file (--config FILE) holds one setting per line, "name = value", with the flag's name
// without its dashes; blank lines and lines starting with "#" are ignored; "turn-url" may repeat.
// Flags given on the command line win over the file.
#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"

namespace velkor::broker {

struct Config {
    std::string listenHost = "127.0.0.1";
    uint16_t listenPort = 8480;
    std::string dataDir = "velkor-broker-data";
    // Empty: the SQLite file in the data folder. Otherwise a PostgreSQL URL
    // ("postgres://user@host:5432/velkor"), which several brokers may share.
    std::string database;
    int databaseConnections = 4;                // PostgreSQL connections in the pool
    int64_t databaseStatementTimeoutSeconds = 5;  // 0 = no limit
    int64_t databaseConnectTimeoutSeconds = 5;
    std::vector<std::string> turnUrls;
    std::string turnSecretFile;
    int64_t turnTtlSeconds = 86400;
    int64_t pendingTimeoutSeconds = 120;
    int64_t sessionIdleTimeoutSeconds = 3600;
    size_t maxBodyBytes = 1 << 20;
    size_t maxPayloadBytes = 768 << 10;
    size_t maxSignalsPerSession = 1000;
    size_t maxSessionBytes = 8 << 20;
    double registerRatePerMinute = 60;  // per remote address; 0 = unlimited
    double sessionRatePerMinute = 10;   // per viewer/agent pair; 0 = unlimited
    double presenceRatePerMinute = 120;  // presence lookups per remote address, after a burst; 0 = unlimited
    int64_t writeTimeoutSeconds = 15;    // an answer whose client reads nothing for this long is dropped
    std::string tlsCert;
    std::string tlsKey;
    std::string updateManifest;
    std::string updateFile;
    std::string accessLog = "-";  // a file, "-" for standard output, "off"
};

// Parses the server's flags (argv without the program name). A bad value or unknown flag is an
// error naming it.
Result<Config> parseConfig(const std::vector<std::string>& args);

// Text for --help.
std::string usageText();

}  // namespace velkor::broker
