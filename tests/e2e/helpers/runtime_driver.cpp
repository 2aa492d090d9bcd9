// velkor_runtime_driver: the desktop agent runtime without a window, for end-to-end tests.
//
// It resolves its start-up values like the real entry (-broker, -name, environment, the
// configuration file), builds the runtime the way the desktop does and speaks one line per
// event on standard output (flushed):
//
//   log: <line>                 the runtime's log
//   status: <status> [<error>]  every status report
//   prompt: <sid> <viewerID>    a request for the local user, followed by
//   request: <sid> <json>       the viewer profile the request window would show
//   started: <agentID> | start error: <text>
//   banner: <sid> <viewerID> <json>   on "adm_connected", the last accepted session (what the
//                               session banner shows)
//   accept: <sid> | rejected: <sid>   a command was carried out
//   password: ok | password error: <text>
//   quit: done | quit: sessions left running    last line before the exit
//
// Commands on standard input, one a line:
//
//   accept <sid>       what the incoming-request window's accept does
//   reject <sid>       what its reject does
//   password <text>    sets the access password (the text after the first blank, unchanged)
//   quit               stops the runtime and its sessions and exits 0 (also on end of input,
//                      SIGINT and SIGTERM)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/desktop_agent.h"
#include "agent/runtime.h"
#include "core/strings.h"
#include "startup/flags.h"
#include "startup/resolve_values.h"
#include "system/config.h"

#ifndef VELKOR_DEFAULT_BROKER
#define VELKOR_DEFAULT_BROKER "http://127.0.0.1:8480"
#endif

namespace {

using namespace velkor;

std::mutex gOutMu;

// One event a line: a line break inside a text (FFmpeg's progress, a multi-line error) would
// split the event, so it is written as a blank.
void emit(std::string line) {
    for (char& c : line) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    std::lock_guard lock(gOutMu);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// SIGINT and SIGTERM wake the command loop through a pipe.
int gSignalWriteFd = -1;

void onSignal(int) {
    int saved = errno;
    if (gSignalWriteFd >= 0) {
        char b = 1;
        (void)!::write(gSignalWriteFd, &b, 1);
    }
    errno = saved;
}

class signalPipe {
public:
    signalPipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
        readFd_ = fds[0];
        gSignalWriteFd = fds[1];
        struct sigaction sa {};
        sa.sa_handler = &onSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &sa, nullptr);
        ::sigaction(SIGTERM, &sa, nullptr);
    }
    int fd() const { return readFd_; }

private:
    int readFd_ = -1;
};

std::string profileJson(const profileInfo& p) { return encodeProfileInfo(p).dump(); }

// The viewer IDs the prompts named, for the accept action's banner record.
class promptBook {
public:
    void note(const std::string& sid, const std::string& viewerID) {
        std::lock_guard lock(mu_);
        viewers_[sid] = viewerID;
    }
    std::string take(const std::string& sid) {
        std::lock_guard lock(mu_);
        auto it = viewers_.find(sid);
        if (it == viewers_.end()) return {};
        std::string v = it->second;
        viewers_.erase(it);
        return v;
    }

private:
    std::mutex mu_;
    std::map<std::string, std::string> viewers_;
};

// Runs one command line; answers false when the driver should quit.
bool runCommand(const std::string& line, agentRuntime& rt, promptBook& prompts) {
    std::string_view rest(line);
    if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
    const size_t blank = rest.find(' ');
    const std::string word(rest.substr(0, blank));
    const std::string arg(blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1));
    if (word == "quit") return false;
    if (word == "accept") {
        const std::string sid = trim(arg);
        // The request's viewer, else the broker's answer; then the banner record and the accept.
        std::string viewerID = prompts.take(sid);
        if (viewerID.empty()) {
            if (auto v = rt.getSessionViewer(sid); v.ok()) viewerID = trim(*v);
        }
        profileInfo profile = rt.getPendingProfile(sid).value_or(profileInfo{});
        rt.recordAccepted(sid, viewerID, profile);
        rt.acceptPending(sid);
        emit("accept: " + sid);
    } else if (word == "reject") {
        const std::string sid = trim(arg);
        prompts.take(sid);
        rt.rejectPending(sid);
        emit("rejected: " + sid);
    } else if (word == "password") {
        Status st = storeAccessPassword(arg, &rt);
        emit(st.ok() ? std::string("password: ok") : "password error: " + st.error().text());
    } else if (!word.empty()) {
        emit("unknown command: " + word);
    }
    return true;
}

// Reads commands from standard input until "quit", end of input or a signal.
void commandLoop(agentRuntime& rt, promptBook& prompts, const signalPipe& signals) {
    std::string buf;
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signals.fd(), POLLIN, 0}};
        int rc = ::poll(fds, signals.fd() >= 0 ? 2 : 1, -1);
        if (rc < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (signals.fd() >= 0 && (fds[1].revents & POLLIN)) {
            emit("signal: quit");
            return;
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char chunk[4096];
            ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // end of input
            buf.append(chunk, static_cast<size_t>(n));
            size_t nl;
            while ((nl = buf.find('\n')) != std::string::npos) {
                std::string line = buf.substr(0, nl);
                buf.erase(0, nl + 1);
                if (!runCommand(line, rt, prompts)) return;
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    flagParse parsed = parseCommandLine(args, VELKOR_DEFAULT_BROKER);
    if (parsed.outcome == flagParse::Outcome::help) {
        std::fputs(usageText("velkor_runtime_driver", VELKOR_DEFAULT_BROKER).c_str(), stdout);
        return 0;
    }
    if (parsed.outcome == flagParse::Outcome::error) {
        std::fprintf(stderr, "%s\n", parsed.error.c_str());
        return 2;
    }
    auto loaded = loadConfig();
    appConfig cfg = loaded.ok() ? *loaded : appConfig{};
    startupValues values = resolveStartupValues(parsed.values, cfg, systemStartupSources());
    rewriteStoredMachineID(cfg, values.baseMachineID);

    signalPipe signals;
    auto prompts = std::make_shared<promptBook>();
    // The prompt reads the runtime it belongs to; it exists before any prompt can come.
    auto runtimeSlot = std::make_shared<std::weak_ptr<agentRuntime>>();
    desktopAgentCallbacks callbacks;
    callbacks.logf = [](std::string_view line) { emit("log: " + std::string(line)); };
    callbacks.onStatus = [runtimeSlot](const std::string& status, const std::string& errText) {
        emit(errText.empty() ? "status: " + status : "status: " + status + " " + errText);
        // The desktop opens its session banner here, filled from the last accepted session.
        if (status != "adm_connected") return;
        auto rt = runtimeSlot->lock();
        auto last = rt ? rt->getLastAccepted() : std::nullopt;
        if (last) emit("banner: " + last->sid + " " + last->viewerID + " " + profileJson(last->profile));
        else emit("banner: none");
    };
    callbacks.promptIncoming = [prompts, runtimeSlot](const std::string& sid, const std::string& viewerID) {
        prompts->note(sid, viewerID);
        emit("prompt: " + sid + " " + viewerID);
        profileInfo profile;
        if (auto rt = runtimeSlot->lock()) profile = rt->getPendingProfile(sid).value_or(profileInfo{});
        emit("request: " + sid + " " + profileJson(profile));
    };
    std::shared_ptr<agentRuntime> rt = createDesktopAgentRuntime(values, std::move(callbacks));
    *runtimeSlot = rt;

    // The desktop starts the runtime on a task of its own; commands may arrive meanwhile.
    std::jthread starter([rt] {
        auto id = rt->start();
        if (id.ok()) {
            emit("started: " + *id);
        } else {
            emit("start error: " + id.error().text());
        }
    });

    commandLoop(*rt, *prompts, signals);

    starter.join();
    const bool tasksEnded = rt->stop();
    const bool allEnded = rt->stopSessions(std::chrono::milliseconds(1500)) && tasksEnded;
    emit(allEnded ? "quit: done" : "quit: sessions left running");
    std::fflush(stdout);
    return 0;
}
