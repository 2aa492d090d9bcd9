/*
 * Manages a throwaway PostgreSQL cluster for tests. start creates the data folder once, copying a
 * cached initdb template when one exists. It then runs postgres through asOwner, which wraps
 * commands in setpriv to drop root and tie the server's life to the test process, and polls
 * pg_isready. createDatabase and url reach the server over the Unix socket in the private folder,
 * and sharedPostgres keeps one such cluster per process.
 */
#include "support/postgres_process.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

namespace velkor::test {
namespace {

using namespace std::chrono_literals;

// The uid and gid of "nobody", looked up again by each caller.
struct Owner {
    uid_t uid;
    gid_t gid;
};

// The unprivileged user the cluster runs as when we are root.
Result<Owner> unprivilegedOwner() {
    const passwd* pw = ::getpwnam("nobody");
    if (pw == nullptr) return Error("no user \"nobody\" to run PostgreSQL as (it refuses root)");
    return Owner{pw->pw_uid, pw->pw_gid};
}

// Gives a copied tree to the cluster's owner (a no-op when we are not root).
Status chownTree(const std::filesystem::path& root) {
    // Only root needs this: otherwise the copied files already belong to the user that runs
    // postgres.
    if (::geteuid() != 0) return {};
    auto owner = unprivilegedOwner();
    if (!owner) return owner.error();
    // lchown leaves symlink targets alone; the root is changed separately because the iterator
    // yields only the entries below it.
    if (::lchown(root.c_str(), owner->uid, owner->gid) != 0) return Error("chown " + root.string() + " failed");
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, ec)) {
        if (::lchown(entry.path().c_str(), owner->uid, owner->gid) != 0) {
            return Error("chown " + entry.path().string() + " failed");
        }
    }
    // A walk error ends the loop without an exception, so it is checked and reported afterwards.
    if (ec) return Error("walk " + root.string() + ": " + ec.message());
    return {};
}

}  // namespace

// initdb takes seconds; a fresh cluster is the same every time, so the first one is kept as a
// template in the build folder and later clusters are copies of it.
Status PostgresProcess::makeCluster(const std::filesystem::path& data) const {
    // The template name carries the version folder, so /usr/lib/postgresql/16/bin gives
    // postgres-template-16 and clusters of different versions never share one.
    const auto bin = binDir();
    const auto tmpl = std::filesystem::path(VELKOR_TEST_BINARY_DIR) / "tests" /
                      ("postgres-template-" + bin.parent_path().filename().string());
    std::error_code ec;
    // initdb writes PG_VERSION, and a template is only published whole, so its presence marks a
    // usable template.
    if (std::filesystem::exists(tmpl / "PG_VERSION")) {
        std::filesystem::copy(tmpl, data, std::filesystem::copy_options::recursive, ec);
        if (ec) return Error("copy the cluster template " + tmpl.string() + ": " + ec.message());
        // PostgreSQL refuses a data folder that group or others can access, so the copy is set to
        // owner-only.
        std::filesystem::permissions(data, std::filesystem::perms::owner_all, ec);
        return chownTree(data);
    }
    // Trust authentication for user velkor lets later tools connect without a password; --no-sync
    // skips flushing a cluster that is thrown away.
    auto init = runAndCapture(asOwner({(bin / "initdb").string(), "-D", data.string(), "-U", "velkor", "-A", "trust",
                                       "-E", "UTF8", "--locale=C", "--no-sync", "--no-instructions"},
                                      false),
                              120s);
    if (!init) return wrap("initdb", init.error());
    if (!init->status.success()) return Error("initdb: " + init->status.describe() + ": " + init->output);
    // Published by a rename, so a test running beside this one sees a whole template or none.
    const auto staging = tmpl.string() + ".staging-" + std::to_string(::getpid());
    std::filesystem::copy(data, staging, std::filesystem::copy_options::recursive, ec);
    if (!ec) std::filesystem::rename(staging, tmpl, ec);
    // If another process published first, the rename fails and this copy is removed. Template
    // errors are not returned, since the cluster in data is already complete.
    if (ec) std::filesystem::remove_all(staging, ec);
    return {};
}

PostgresProcess::~PostgresProcess() { stop(); }

std::filesystem::path PostgresProcess::binDir() {
    if (const char* env = std::getenv("VELKOR_PG_BIN"); env != nullptr && *env != '\0') return env;
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
        if (std::filesystem::exists(entry.path() / "bin" / "postgres")) found.push_back(entry.path() / "bin");
    }
    if (found.empty()) return {};
    // Versions are whole numbers ("15", "16"): the longest, then the largest, name is the newest.
    return *std::max_element(found.begin(), found.end(), [](const auto& a, const auto& b) {
        const auto va = a.parent_path().filename().string(), vb = b.parent_path().filename().string();
        return va.size() != vb.size() ? va.size() < vb.size() : va < vb;
    });
}

bool PostgresProcess::available() {
    const auto bin = binDir();
    return !bin.empty() && std::filesystem::exists(bin / "initdb") && std::filesystem::exists(bin / "postgres");
}

std::vector<std::string> PostgresProcess::asOwner(std::vector<std::string> argv, bool dieWithParent) const {
    if (::geteuid() != 0) {
        // Without root and without the death signal, the command runs unchanged.
        if (!dieWithParent) return argv;
        std::vector<std::string> out{"setpriv", "--pdeathsig", "KILL", "--"};
        out.insert(out.end(), argv.begin(), argv.end());
        return out;
    }
    auto owner = unprivilegedOwner();
    std::vector<std::string> out{"setpriv", "--reuid=" + std::to_string(owner ? owner->uid : 65534),
                                 "--regid=" + std::to_string(owner ? owner->gid : 65534), "--clear-groups"};
    // Set after the change of user (which clears it), so it holds for postgres itself.
    if (dieWithParent) out.insert(out.end(), {"--pdeathsig", "KILL"});
    out.push_back("--");
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

std::string PostgresProcess::url(const std::string& database) const {
    return "postgresql://velkor@/" + database + "?host=" + dir_.path().string() + "&port=" + std::to_string(kPort);
}

Status PostgresProcess::start() {
    if (child_.running()) return Error("postgres start: already running");
    const auto bin = binDir();
    if (!available()) return Error("postgres start: the PostgreSQL server is not installed (package postgresql)");
    const auto data = dir_.path() / "data";
    if (!initialised_) {
        // As root the private folder is first given to nobody, so the server running as that user
        // can create and use data inside it.
        if (::geteuid() == 0) {
            auto owner = unprivilegedOwner();
            if (!owner) return wrap("postgres start", owner.error());
            if (::chown(dir_.path().c_str(), owner->uid, owner->gid) != 0) {
                return Error("postgres start: chown " + dir_.path().string() + " to nobody failed");
            }
        }
        if (auto st = makeCluster(data); !st) return wrap("postgres start", st.error());
        // Set only after success, so a failed start tries again to create the cluster, while later
        // starts reuse the existing data.
        initialised_ = true;
    }
    // Durability settings off: a test cluster lives for one process.
    auto child = ChildProcess::start(asOwner({(bin / "postgres").string(), "-D", data.string(), "-k",
                                              dir_.path().string(), "-p", std::to_string(kPort), "-c",
                                              "listen_addresses=", "-c", "fsync=off", "-c", "synchronous_commit=off",
                                              "-c", "full_page_writes=off", "-c", "max_connections=200", "-c", "log_checkpoints=off", "-c",
                                              "log_min_error_statement=panic"},
                                             true));
    if (!child) return wrap("postgres start", child.error());
    child_ = std::move(child.value());

    // pg_isready asks over the socket; the 100 ms wait between tries also notices a server that
    // exited.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto ready = runAndCapture({(bin / "pg_isready").string(), "-q", "-h", dir_.path().string(), "-p",
                                    std::to_string(kPort), "-U", "velkor"},
                                   5s);
        if (ready && ready->status.success()) return {};
        if (auto exited = child_.waitFor(100ms)) return Error("postgres start: exited early (" + exited->describe() + ")");
    }
    child_.stop(1s);
    return Error("postgres start: the server did not answer within 30 s");
}

void PostgresProcess::stop() {
    if (!child_.running()) return;
    // SIGINT is PostgreSQL's fast shutdown: clients are disconnected rather than waited for.
    ::kill(child_.pid(), SIGINT);
    // If fast shutdown has not ended it within 10 s, stop(1s) ends it the hard way.
    if (!child_.waitFor(10s)) child_.stop(1s);
}

Result<std::string> PostgresProcess::createDatabase(const std::string& name) {
    auto run = runAndCapture({(binDir() / "createdb").string(), "-h", dir_.path().string(), "-p",
                              std::to_string(kPort), "-U", "velkor", name},
                             30s);
    if (!run) return wrap("createdb " + name, run.error());
    // createdb's captured output explains the failure; an existing name fails here too.
    if (!run->status.success()) return Error("createdb " + name + ": " + run->status.describe() + ": " + run->output);
    return url(name);
}

Result<PostgresProcess*> sharedPostgres() {
    // The static unique_ptr destroys the cluster at process exit, which stops the server.
    static std::unique_ptr<PostgresProcess> shared;
    static std::optional<Error> failed;
    // A failed start is remembered, so every later caller gets the same error at once instead of
    // waiting through another start.
    if (failed) return *failed;
    if (!shared) {
        auto pg = std::make_unique<PostgresProcess>();
        if (auto st = pg->start(); !st) {
            failed = st.error();
            return st.error();
        }
        shared = std::move(pg);
    }
    return shared.get();
}

}  // namespace velkor::test
