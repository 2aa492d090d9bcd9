#pragma once
// BrokerProcess: a real velkor-broker for tests, on a free loopback port with a private data
// folder.
//
//   velkor::test::BrokerProcess broker;            // nothing runs yet
//   ASSERT_TRUE(broker.start().ok());              // starts it and waits for GET /healthz
//   client.get(broker.baseUrl() + "/api/v1/...");  // "http://127.0.0.1:<port>"
//   broker.stop();                                  // optional: the destructor stops it too
//
// start() after stop() runs the broker again on the same port and data folder, so a test can
// check what survives a restart. stop() sends SIGTERM and kills the broker when it has not ended
// within 5 s. The executable is build/velkor-broker, or $VELKOR_BROKER_BIN when set.
//
// With VELKOR_TEST_BROKER_DATABASE=postgres the broker stores its data in a database of its own
// on the test process's private PostgreSQL cluster (support/postgres_process.h), kept across
// stop()/start() like the data folder; options naming --database themselves are left alone.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/process.h"
#include "support/temp_dir.h"

namespace velkor::test {

struct BrokerOptions {
    // TURN server URLs handed out by GET /api/v1/turn (one --turn-url each).
    std::vector<std::string> turnUrls;
    // When non-empty: written to a 0600 file in the data folder and passed as --turn-secret-file.
    std::string turnSecret;
    // More flags, e.g. {"--pending-timeout", "2"}.
    std::vector<std::string> extraArgs;
};

class BrokerProcess {
public:
    explicit BrokerProcess(BrokerOptions options = {});
    ~BrokerProcess();
    BrokerProcess(const BrokerProcess&) = delete;
    BrokerProcess& operator=(const BrokerProcess&) = delete;

    // Starts the broker and waits (up to 20 s) until /healthz answers 200.
    Status start();
    // Stops the broker (SIGTERM, SIGKILL after 5 s). Nothing happens when it is not running.
    void stop();
    // Kills the broker at once (SIGKILL), as a crash or a power cut would end it.
    void kill();
    bool running() const { return child_.running(); }
    pid_t pid() const { return child_.pid(); }

    std::string baseUrl() const;  // "http://127.0.0.1:<port>"
    int port() const { return port_; }
    // The broker's data folder (--data); kept across stop()/start(), removed on destruction.
    std::filesystem::path dataDir() const;
    // Everything the broker wrote to its access log so far.
    std::string accessLog() const;
    // The PostgreSQL URL the broker stores in; empty when it uses SQLite in its data folder.
    const std::string& database() const { return database_; }
    // The argument list of the last start (without the executable), for messages.
    const std::vector<std::string>& args() const { return args_; }

    // The executable that start() runs.
    static std::string executable();

private:
    BrokerOptions options_;
    TempDir dir_;
    int port_ = 0;
    std::vector<std::string> args_;
    std::string database_;  // --database URL given to the broker (PostgreSQL runs), else empty
    ChildProcess child_;
};

}  // namespace velkor::test
