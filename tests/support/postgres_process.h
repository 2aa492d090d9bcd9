#pragma once
// PostgresProcess: a private PostgreSQL cluster for tests and benchmarks, in a temporary folder,
// listening only on a Unix socket inside that folder (no TCP port), with trust authentication
// for the superuser "velkor".
//
//   velkor::test::PostgresProcess pg;
//   ASSERT_TRUE(pg.start().ok());                 // initdb + postgres, waits until it answers
//   auto url = pg.createDatabase("broker1");     // "postgresql://velkor@/broker1?host=...&port=..."
//   pg.stop();                                    // optional: the destructor stops it too
//
// PostgreSQL refuses to run as root: when the test runs as root, initdb and postgres run as the
// user "nobody" (setpriv), which owns the folder. postgres dies with the test process even when
// that is killed (parent-death signal: start() it from a thread that outlives it), so nothing is
// left running. The programs come from
// $VELKOR_PG_BIN, else the newest /usr/lib/postgresql/<version>/bin.
#include <filesystem>
#include <string>

#include "core/error.h"
#include "core/process.h"
#include "support/temp_dir.h"

namespace velkor::test {

class PostgresProcess {
public:
    PostgresProcess() = default;
    ~PostgresProcess();
    PostgresProcess(const PostgresProcess&) = delete;
    PostgresProcess& operator=(const PostgresProcess&) = delete;

    // Creates the cluster (first time) and starts the server; waits up to 30 s until it answers.
    Status start();
    // Fast shutdown (SIGINT), SIGKILL after 10 s. The cluster stays for another start().
    void stop();
    bool running() const { return child_.running(); }
    pid_t pid() const { return child_.pid(); }

    // Creates a database and answers its URL for the broker's --database.
    Result<std::string> createDatabase(const std::string& name);
    std::string url(const std::string& database) const;

    // Whether the PostgreSQL server programs are installed.
    static bool available();
    // The folder holding initdb and postgres; empty when none is installed.
    static std::filesystem::path binDir();

private:
    Status makeCluster(const std::filesystem::path& data) const;
    // argv run as the cluster's owner (setpriv to "nobody" when we are root).
    std::vector<std::string> asOwner(std::vector<std::string> argv, bool dieWithParent) const;

    TempDir dir_;
    bool initialised_ = false;
    ChildProcess child_;
    static constexpr int kPort = 5432;  // names the socket file only; nothing listens on TCP
};

// One cluster for the whole test process, started on first use and stopped at exit. Tests of
// the broker run against it when VELKOR_TEST_BROKER_DATABASE is "postgres".
Result<PostgresProcess*> sharedPostgres();

}  // namespace velkor::test
