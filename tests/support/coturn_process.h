#pragma once
// CoturnProcess: a private coturn (`turnserver`) on loopback for tests, with TURN REST
// credentials (use-auth-secret + static-auth-secret), started by the project's launcher
// (brokerd/run-coturn.sh): its configuration file, database and log in a temporary folder, the
// relay only on 127.0.0.1, with loopback peers allowed.
//
//   velkor::test::CoturnProcess turn("shared-secret");
//   ASSERT_TRUE(turn.start().ok());   // waits until it accepts TCP connections on its port
//   turn.turnUrl();                   // "turn:127.0.0.1:<port>?transport=udp"
//
// stop() (also run by the destructor) sends SIGTERM and kills it after 3 s.
#include <filesystem>
#include <string>

#include "core/error.h"
#include "core/process.h"
#include "support/temp_dir.h"

namespace velkor::test {

class CoturnProcess {
public:
    explicit CoturnProcess(std::string sharedSecret, std::string realm = "velkor.test");
    ~CoturnProcess();
    CoturnProcess(const CoturnProcess&) = delete;
    CoturnProcess& operator=(const CoturnProcess&) = delete;

    // Starts turnserver on a free port and waits (up to 15 s) until it listens.
    Status start();
    void stop();
    bool running() const { return child_.running(); }

    int port() const { return port_; }
    pid_t pid() const { return child_.pid(); }
    std::filesystem::path configFile() const { return dir_.path() / "turn" / "turnserver.conf"; }
    const std::string& realm() const { return realm_; }
    const std::string& sharedSecret() const { return secret_; }
    std::string turnUrl() const;  // "turn:127.0.0.1:<port>?transport=udp"
    std::string log() const;      // coturn's log so far

    // Whether the turnserver executable is installed.
    static bool available();

private:
    std::string secret_;
    std::string realm_;
    TempDir dir_;
    int port_ = 0;
    ChildProcess child_;
};

}  // namespace velkor::test
