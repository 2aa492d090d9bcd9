/*
 * Starts programs with posix_spawn after a PATH lookup, wiring optional pipes and an environment
 * built from the inherited one plus overrides. ChildProcess owns the pid and the parent's pipe
 * ends; exited_ and status_ make sure the child is reaped once and later waits return the stored
 * status. The child leads its own process group, so stop and kill signal the negative pid and
 * reach every descendant that stayed in the group. runAndCapture combines start, a poll loop
 * bounded by a deadline, and wait or stop.
 */
#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "core/fs.h"

extern char** environ;

namespace velkor {
namespace {

struct Pipe {
    UniqueFd read, write;
};

bool openPipe(Pipe& p) {
    int fds[2];
    // O_CLOEXEC keeps these descriptors out of other children; the dup2 file actions give the
    // spawned child copies without that flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    p.read.reset(fds[0]);
    p.write.reset(fds[1]);
    return true;
}

// A status that is neither an exit nor a signal keeps the defaults; a SIGKILL death gives code -1,
// signal 9.
ExitStatus fromWaitStatus(int st) {
    ExitStatus s;
    if (WIFEXITED(st)) s.code = WEXITSTATUS(st);
    if (WIFSIGNALED(st)) s.signal = WTERMSIG(st);
    return s;
}

// RAII for the posix_spawn attribute objects.
struct SpawnSetup {
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&fa);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
    }
};

}  // namespace

std::string ExitStatus::describe() const {
    if (signal != 0) {
        const char* name = strsignal(signal);
        return std::string("signal: ") + (name ? name : std::to_string(signal));
    }
    return "exit status " + std::to_string(code);
}

std::string lookPath(const std::string& name) {
    // A name containing '/' is checked as given, without the regular-file test the PATH search
    // applies.
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : "";
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t pos = 0;
    for (;;) {
        size_t end = p.find(':', pos);
        std::string dir = p.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // An empty PATH entry means the current directory: "/usr/bin::/bin" tries "/usr/bin/x",
        // "./x", then "/bin/x".
        if (dir.empty()) dir = ".";
        std::string cand = dir + "/" + name;
        // The regular-file test skips directories, which also pass the X_OK check.
        if (::access(cand.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(cand)) return cand;
        if (end == std::string::npos) return "";
        pos = end + 1;
    }
}

ChildProcess::~ChildProcess() {
    if (running()) stop(std::chrono::milliseconds(1000));
    closeAll();
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept { *this = std::move(o); }

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
    if (this != &o) {
        // The object's own child is stopped and reaped before it takes over the other's; pid -1
        // left in the source makes its destructor do nothing.
        if (running()) stop(std::chrono::milliseconds(1000));
        closeAll();
        pid_ = std::exchange(o.pid_, -1);
        exited_ = std::exchange(o.exited_, false);
        status_ = o.status_;
        in_ = std::move(o.in_);
        out_ = std::move(o.out_);
        err_ = std::move(o.err_);
    }
    return *this;
}

void ChildProcess::closeAll() {
    in_.reset();
    out_.reset();
    err_.reset();
}

Result<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv, const ProcessOptions& opts) {
    if (argv.empty()) return Error("start process: empty command");
    std::string prog = lookPath(argv[0]);
    if (prog.empty()) return Error("start " + argv[0] + ": executable file not found");

    // The child's ends close when the pipes go out of scope; the parent's move to the child.
    Pipe inP, outP, errP;
    // With stderrToStdout no separate standard-error pipe is opened; streams that are not piped
    // stay inherited from the parent.
    if ((opts.pipeStdin && !openPipe(inP)) || (opts.pipeStdout && !openPipe(outP)) ||
        (opts.pipeStderr && !opts.stderrToStdout && !openPipe(errP))) {
        // errno here is still the one set by the failed pipe2.
        return Error("start " + argv[0] + ": pipe: " + errnoText(errno));
    }

    SpawnSetup ss;
    if (opts.pipeStdin) posix_spawn_file_actions_adddup2(&ss.fa, inP.read.get(), 0);
    else posix_spawn_file_actions_addopen(&ss.fa, 0, "/dev/null", O_RDONLY, 0);
    if (opts.pipeStdout) posix_spawn_file_actions_adddup2(&ss.fa, outP.write.get(), 1);
    if (opts.pipeStdout && opts.stderrToStdout) posix_spawn_file_actions_adddup2(&ss.fa, outP.write.get(), 2);
    else if (opts.pipeStderr) posix_spawn_file_actions_adddup2(&ss.fa, errP.write.get(), 2);
    // The chdir happens in the child just before exec, so the parent's working directory is
    // untouched.
    if (!opts.workingDir.empty()) posix_spawn_file_actions_addchdir_np(&ss.fa, opts.workingDir.c_str());

    // Own process group, default signal dispositions and an empty mask in the child.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setflags(&ss.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Group id 0 makes the child's group id equal its pid, which is what the -pid_ signals rely
    // on.
    posix_spawnattr_setpgroup(&ss.attr, 0);
    posix_spawnattr_setsigmask(&ss.attr, &none);
    // Ignored signal dispositions survive exec; resetting all of them keeps, for example, an
    // ignored SIGPIPE from reaching the child.
    posix_spawnattr_setsigdefault(&ss.attr, &all);

    // Inherited entries whose name is overridden are dropped before the overrides are appended, so
    // inherited "LANG=C" with env {LANG: "en"} yields only "LANG=en".
    std::vector<std::string> envStore;
    for (char** e = environ; e && *e; ++e) {
        std::string kv = *e;
        std::string key = kv.substr(0, kv.find('='));
        if (!opts.env.count(key)) envStore.push_back(std::move(kv));
    }
    for (const auto& [k, v] : opts.env) envStore.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envStore) envp.push_back(s.data());
    envp.push_back(nullptr);
    // posix_spawn takes mutable char pointers, so argv is copied; args and envStore must outlive
    // the call.
    std::vector<std::string> args = argv;
    std::vector<char*> cargv;
    for (auto& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, prog.c_str(), &ss.fa, &ss.attr, cargv.data(), envp.data());
    // posix_spawn returns the error number instead of setting errno.
    if (rc != 0) return Error("start " + argv[0] + ": " + errnoText(rc));
    ChildProcess c;
    c.pid_ = pid;
    c.in_ = std::move(inP.write);
    c.out_ = std::move(outP.read);
    c.err_ = std::move(errP.read);
    return c;
}

Status ChildProcess::writeStdin(std::span<const uint8_t> data) {
    if (!in_.valid()) return Error("write stdin: closed");
    size_t off = 0;
    while (off < data.size()) {
        // Partial writes are continued from off; a full pipe blocks until the child reads.
        ssize_t n = ::write(in_.get(), data.data() + off, data.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error("write stdin: " + errnoText(errno));
        }
        off += size_t(n);
    }
    return {};
}

void ChildProcess::closeStdin() { in_.reset(); }
void ChildProcess::closeStdout() { out_.reset(); }
void ChildProcess::closeStderr() { err_.reset(); }

ExitStatus ChildProcess::wait() {
    if (pid_ <= 0 || exited_) return status_;
    int st = 0;
    // If waitpid fails for a reason other than EINTR, the child counts as exited and the stored
    // status (code -1) is returned.
    while (::waitpid(pid_, &st, 0) < 0) {
        if (errno != EINTR) {
            exited_ = true;
            return status_;
        }
    }
    exited_ = true;
    status_ = fromWaitStatus(st);
    return status_;
}

std::optional<ExitStatus> ChildProcess::waitFor(std::chrono::milliseconds timeout) {
    if (pid_ <= 0 || exited_) return status_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Polling sleeps 1, 2, 4, 8, 16, then 32 ms per round; the last sleep can run past the
    // deadline by up to one step, and a zero timeout checks once.
    auto step = std::chrono::milliseconds(1);
    for (;;) {
        int st = 0;
        pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_ || (r < 0 && errno != EINTR)) {
            exited_ = true;
            if (r == pid_) status_ = fromWaitStatus(st);
            return status_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(step);
        if (step < std::chrono::milliseconds(20)) step *= 2;
    }
}

ExitStatus ChildProcess::stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0 || exited_) return status_;
    ::kill(-pid_, SIGTERM);
    // A child that exits within the grace period is reaped by waitFor, so SIGKILL is sent only
    // after it expires.
    if (auto s = waitFor(grace)) return *s;
    ::kill(-pid_, SIGKILL);
    return wait();
}

void ChildProcess::kill() {
    // Only signals; the child still has to be reaped with wait or stop.
    if (pid_ > 0 && !exited_) ::kill(-pid_, SIGKILL);
}

Result<RunOutput> runAndCapture(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                                bool mergeStderr) {
    // Standard input is /dev/null and standard error stays inherited unless merged.
    ProcessOptions o;
    o.pipeStdout = true;
    o.stderrToStdout = mergeStderr;
    auto child = ChildProcess::start(argv, o);
    if (!child) return child.error();
    RunOutput out;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[65536];
    for (;;) {
        // The cast truncates, so less than 1 ms left counts as no time and ends the loop as a
        // timeout.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            out.timedOut = true;
            break;
        }
        pollfd p{child->stdoutFd(), POLLIN, 0};
        int r = ::poll(&p, 1, int(left.count()));
        if (r < 0 && errno == EINTR) continue;
        // A zero return means poll's time ran out; looping back lets the deadline check set
        // timedOut.
        if (r <= 0) continue;
        ssize_t n = ::read(child->stdoutFd(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 is end of file: every holder of the write end, including grandchildren, has
        // closed it.
        if (n <= 0) break;
        out.output.append(buf, size_t(n));
    }
    child->closeStdout();
    // After a timeout the child gets 500 ms after SIGTERM; after end of file it is waited for
    // without a limit.
    out.status = out.timedOut ? child->stop(std::chrono::milliseconds(500)) : child->wait();
    return out;
}

}  // namespace velkor
