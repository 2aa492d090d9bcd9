// The Linux form of the update's platform part: the updater step is this executable started
// in updater mode; the started build confirms through a pipe whose descriptor it finds in
// VELKOR_UPDATE_READY_FD, and learns the outcome from VELKOR_UPDATE_RESULT.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>

#include "core/fs.h"
#include "core/unique_fd.h"
#include "update/update_platform.h"

extern char** environ;

namespace velkor {
namespace {

constexpr const char* kReadyFdVar = "VELKOR_UPDATE_READY_FD";
constexpr const char* kResultVar = "VELKOR_UPDATE_RESULT";
constexpr int kReadyFd = 3;

// argv and envp for execve, built before fork (the child only calls async-signal-safe functions).
struct ExecImage {
    std::vector<std::string> argStore, envStore;
    std::vector<char*> argv, envp;

    ExecImage(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::pair<std::string, std::string>>& setEnv) {
        argStore.push_back(program);
        argStore.insert(argStore.end(), args.begin(), args.end());
        for (char** e = environ; e && *e; ++e) {
            std::string entry(*e);
            bool replaced = false;
            for (const auto& [name, value] : setEnv) replaced = replaced || entry.rfind(name + "=", 0) == 0;
            if (!replaced && entry.rfind(std::string(kReadyFdVar) + "=", 0) != 0 &&
                entry.rfind(std::string(kResultVar) + "=", 0) != 0)
                envStore.push_back(entry);
        }
        for (const auto& [name, value] : setEnv) envStore.push_back(name + "=" + value);
        for (auto& s : argStore) argv.push_back(s.data());
        argv.push_back(nullptr);
        for (auto& s : envStore) envp.push_back(s.data());
        envp.push_back(nullptr);
    }
};

Error errnoError(const std::string& what, int err) { return Error(what + ": " + errnoText(err)); }

// Forks and executes `image`; the child keeps standard input/output/error and `keepFd` (as
// kReadyFd) and nothing else. With `newSession` it leaves this process's session.
Result<pid_t> spawn(const std::string& program, const ExecImage& image, int keepFd, bool newSession) {
    pid_t pid = ::fork();
    if (pid < 0) return errnoError("fork", errno);
    if (pid == 0) {
        if (newSession) ::setsid();
        int first = 3;
        if (keepFd >= 0) {
            if (keepFd == kReadyFd) ::fcntl(kReadyFd, F_SETFD, 0);
            else ::dup2(keepFd, kReadyFd);
            first = kReadyFd + 1;
        }
        ::close_range(static_cast<unsigned>(first), ~0U, 0);
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(program.c_str(), image.argv.data(), image.envp.data());
        ::_exit(127);
    }
    return pid;
}

std::string describeWait(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("signal: ") + ::strsignal(WTERMSIG(status));
    return "ended";
}

// Ends a started build that did not confirm: SIGTERM, SIGKILL after 2 s, reaped.
void endBuild(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 20; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
}

bool processGone(long pid) {
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
    // A parent that exited stays a zombie until its own parent reaps it; we were reparented.
    if (::getppid() != static_cast<pid_t>(pid)) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        size_t paren = text.rfind(')');
        return paren == std::string::npos || (paren + 2 < text.size() && text[paren + 2] == 'Z');
    }
    return false;
}

class linuxSwapSystem : public swapSystem {
public:
    bool waitExit(long pid, std::chrono::milliseconds limit) override {
        auto until = std::chrono::steady_clock::now() + limit;
        while (!processGone(pid)) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
    bool exists(const std::filesystem::path& p) override {
        std::error_code ec;
        return std::filesystem::exists(p, ec);
    }
    Status move(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (::rename(from.c_str(), to.c_str()) != 0) return errnoError("rename " + from.string() + " " + to.string(), errno);
        return {};
    }
    Status copyMode(const std::filesystem::path& from, const std::filesystem::path& to) override {
        struct stat st {};
        if (::stat(from.c_str(), &st) != 0) return errnoError("stat " + from.string(), errno);
        if (::chmod(to.c_str(), st.st_mode & 07777) != 0) return errnoError("chmod " + to.string(), errno);
        return {};
    }
    Status remove(const std::filesystem::path& p) override {
        if (::unlink(p.c_str()) != 0 && errno != ENOENT) return errnoError("remove " + p.string(), errno);
        return {};
    }
    Status startConfirmed(const std::filesystem::path& exe, const std::vector<std::string>& args,
                          const std::string& note, std::chrono::milliseconds limit) override {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return errnoError("pipe", errno);
        UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
        ExecImage image(exe.string(), args, {{kReadyFdVar, std::to_string(kReadyFd)}, {kResultVar, note}});
        auto pid = spawn(exe.string(), image, writeEnd.get(), false);
        writeEnd.reset();
        if (!pid) return pid.error();
        log("update: started " + exe.string() + " (process " + std::to_string(*pid) + "), waiting for it to confirm");
        pollfd p{readEnd.get(), POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(limit.count()));
        char byte = 0;
        bool confirmed = ready == 1 && ::read(readEnd.get(), &byte, 1) == 1;
        readEnd.reset();
        if (confirmed) return {};
        if (ready == 0) {
            endBuild(*pid);
            return Error("no confirmation within " + std::to_string(limit.count() / 1000) + " s");
        }
        // The pipe closed: the build is ending (or handed the pipe on and went on without it).
        int status = 0;
        for (int i = 0; i < 20; ++i) {
            if (::waitpid(*pid, &status, WNOHANG) == *pid) return Error(describeWait(status));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        endBuild(*pid);
        return Error("closed its start confirmation without confirming");
    }
    Status start(const std::filesystem::path& exe, const std::vector<std::string>& args, const std::string& note) override {
        ExecImage image(exe.string(), args, {{kResultVar, note}});
        auto pid = spawn(exe.string(), image, -1, false);
        if (!pid) return pid.error();
        log("update: started " + exe.string() + " (process " + std::to_string(*pid) + ")");
        return {};
    }
    void sleep(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
    void log(const std::string& line) override {
        std::printf("[update] %s\n", line.c_str());
        std::fflush(stdout);
    }
};

}  // namespace

std::filesystem::path runningExecutable() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
}

std::vector<std::string> runningArguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    if (!args.empty()) args.erase(args.begin());
    return args;
}

Status checkReplaceable(const std::filesystem::path& exe) {
    struct stat st {};
    if (::stat(exe.c_str(), &st) != 0) return errnoError("stat " + exe.string(), errno);
    if (st.st_uid != ::geteuid())
        return Error(exe.string() + " belongs to user " + std::to_string(st.st_uid) + ", not to this user");
    if (::access(exe.c_str(), W_OK) != 0) return errnoError(exe.string(), errno);
    auto dir = exe.parent_path();
    if (::access(dir.c_str(), W_OK) != 0) return errnoError(dir.string(), errno);
    return {};
}

Status launchUpdater(const swapPlan& plan) {
    const std::string self = "/proc/self/exe";
    ExecImage image(plan.files.exe.string(), updaterArgs(plan), {});
    auto pid = spawn(self, image, -1, true);
    if (!pid) return wrap("start the updater", pid.error());
    return {};
}

int runUpdaterMode(const std::vector<std::string>& args) {
    linuxSwapSystem sys;
    auto plan = parseUpdaterArgs(args);
    if (!plan) {
        sys.log(plan.error().text());
        return 2;
    }
    ::signal(SIGHUP, SIG_IGN);
    swapOutcome outcome = runSwap(*plan, sys);
    return outcome == swapOutcome::installed ? 0 : 1;
}

// What the updater handed this build, taken once at process start (before any thread).
int gReadyFd = -1;
std::string gUpdateNote;

void captureUpdateHandoff() {
    if (const char* fd = std::getenv(kReadyFdVar)) {
        char* end = nullptr;
        long n = std::strtol(fd, &end, 10);
        if (*fd && *end == '\0' && n >= 3 && ::fcntl(static_cast<int>(n), F_SETFD, FD_CLOEXEC) == 0)
            gReadyFd = static_cast<int>(n);
        ::unsetenv(kReadyFdVar);
    }
    if (const char* note = std::getenv(kResultVar)) {
        gUpdateNote = note;
        ::unsetenv(kResultVar);
    }
}

void confirmUpdatedStart() {
    UniqueFd fd(std::exchange(gReadyFd, -1));
    if (!fd.valid()) return;
    char byte = 1;
    (void)!::write(fd.get(), &byte, 1);
}

std::string takeUpdateNote() { return std::exchange(gUpdateNote, std::string()); }

}  // namespace velkor
