// broker_load_bench: many simulated desktop agents (heartbeat every 30 s, pending list every
// second) plus viewer/agent pairs exchanging signals through long polls, against a broker on
// loopback. Prints sustained requests per second, signal delivery latency (post -> long poll
// return) and the broker's memory.
//
//   broker_load_bench                        # short default run (2000 agents, 50 pairs, 20 s)
//   broker_load_bench --agents 10000 --pairs 200 --duration 60
//   broker_load_bench --url http://127.0.0.1:8480 --pid 1234   # an already running broker
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "core/process.h"
#include "core/strings.h"
#include "load_client.h"
#include "load_stats.h"

namespace velkor::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Options {
    int agents = 2000;
    int pairs = 50;
    int durationS = 20;
    int warmupS = 3;
    int signalIntervalMs = 200;
    std::string url;  // empty: start build/velkor-broker
    int pid = 0;
    std::string broker = VELKOR_BROKER_EXE;
};

struct Run {
    asio::io_context io{1};
    tcp::endpoint ep;
    Options opt;
    Clock::time_point loadStart, windowStart, windowEnd;
    LoadStats stats;
    int registered = 0;
    int pairsReady = 0;

    bool inWindow(Clock::time_point t) const { return t >= windowStart && t < windowEnd; }
    void count(const Reply& r, Clock::time_point t) {
        if (!inWindow(t)) return;
        ++stats.requests;
        if (r.status != 200) ++stats.failures;
    }
};

int64_t nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

awaitable<void> sleepUntil(Clock::time_point t) {
    asio::steady_timer timer(co_await asio::this_coro::executor, t);
    beast::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

awaitable<std::pair<std::string, std::string>> registerClient(LoadConnection& conn, const std::string& role,
                                                              const std::string& machine) {
    nlohmann::json body{{"role", role}, {"display_name", "bench"}, {"machine_id", machine}};
    auto r = co_await conn.request(http::verb::post, "/api/v1/client/register", body.dump(), "", "");
    auto j = nlohmann::json::parse(r.body, nullptr, false);
    if (r.status != 200 || !j.is_object()) co_return std::pair<std::string, std::string>{};
    co_return std::pair<std::string, std::string>{j["client"].value("id", ""), j.value("client_secret", "")};
}

// A desktop agent: registers, then heartbeats every 30 s and lists its pending sessions every
// second, at a random phase so the load is spread.
awaitable<void> agent(Run& run, int index, unsigned seed) {
    co_await sleepUntil(Clock::now() + std::chrono::microseconds(200 * index));
    LoadConnection conn(run.io.get_executor(), run.ep);
    auto [id, secret] = co_await registerClient(conn, "agent", "bench-" + std::to_string(index) + ":agent");
    if (id.empty()) {
        std::fprintf(stderr, "agent %d: registration failed\n", index);
        co_return;
    }
    ++run.registered;
    std::mt19937 rng(seed);
    auto nextPending = run.loadStart + std::chrono::milliseconds(rng() % 1000);
    auto nextBeat = run.loadStart + std::chrono::milliseconds(rng() % 30000);
    const std::string pendingTarget = "/api/v1/sessions?agent_id=" + id + "&status=pending";
    const std::string beatBody = nlohmann::json{{"id", id}, {"machine_id", "bench"}}.dump();
    while (Clock::now() < run.windowEnd) {
        co_await sleepUntil(std::min(nextPending, nextBeat));
        auto now = Clock::now();
        if (now >= nextPending) {
            auto r = co_await conn.request(http::verb::get, pendingTarget, "", id, secret);
            run.count(r, Clock::now());
            nextPending += 1s;
        }
        if (now >= nextBeat) {
            auto r = co_await conn.request(http::verb::post, "/api/v1/client/heartbeat", beatBody, id, secret);
            run.count(r, Clock::now());
            nextBeat += 30s;
        }
    }
}

// The viewer side of a pair: long polls without pause and times each signal's delivery.
awaitable<void> viewerPoll(Run& run, std::string sid, std::string id, std::string secret) {
    LoadConnection conn(run.io.get_executor(), run.ep);
    int64_t cursor = 0;
    const std::string base = "/api/v1/sessions/" + sid + "/signals?limit=50&wait_ms=15000&after=";
    while (Clock::now() < run.windowEnd) {
        auto r = co_await conn.request(http::verb::get, base + std::to_string(cursor), "", id, secret);
        const int64_t arrived = nowNs();
        run.count(r, Clock::now());
        if (r.status != 200) {
            co_await sleepUntil(Clock::now() + 100ms);
            continue;
        }
        auto j = nlohmann::json::parse(r.body, nullptr, false);
        if (!j.is_object()) continue;
        for (const auto& s : j["signals"]) {
            cursor = std::max(cursor, s["id"].get<int64_t>());
            auto payload = nlohmann::json::parse(s["payload"].get<std::string>(), nullptr, false);
            if (!payload.is_object() || !payload.contains("t")) continue;
            const int64_t sent = payload["t"].get<int64_t>();
            if (run.inWindow(Clock::time_point(std::chrono::nanoseconds(sent)))) {
                run.stats.deliveryMs.push_back(static_cast<double>(arrived - sent) / 1e6);
            }
        }
    }
}

// A viewer/agent pair in an accepted session; the agent posts a timed signal at a fixed pace.
awaitable<void> pair(Run& run, int index) {
    LoadConnection viewerConn(run.io.get_executor(), run.ep), agentConn(run.io.get_executor(), run.ep);
    auto [agentId, agentSecret] = co_await registerClient(agentConn, "agent", "pair-" + std::to_string(index) + ":agent");
    auto [viewerId, viewerSecret] = co_await registerClient(viewerConn, "viewer", "pair-" + std::to_string(index) + ":viewer");
    nlohmann::json create{{"agent_id", agentId}, {"viewer_id", viewerId}};
    auto created = co_await viewerConn.request(http::verb::post, "/api/v1/sessions", create.dump(), viewerId, viewerSecret);
    auto cj = nlohmann::json::parse(created.body, nullptr, false);
    if (created.status != 200 || !cj.is_object()) {
        std::fprintf(stderr, "pair %d: session creation failed (%d)\n", index, created.status);
        co_return;
    }
    const std::string sid = cj["session"]["id"];
    co_await agentConn.request(http::verb::post, "/api/v1/sessions/" + sid + "/accept", "", agentId, agentSecret);
    ++run.pairsReady;
    asio::co_spawn(run.io, viewerPoll(run, sid, viewerId, viewerSecret), asio::detached);

    const auto interval = std::chrono::milliseconds(run.opt.signalIntervalMs);
    auto next = run.loadStart + std::chrono::milliseconds((index * 37) % run.opt.signalIntervalMs);
    const std::string target = "/api/v1/sessions/" + sid + "/signals";
    while (Clock::now() < run.windowEnd) {
        co_await sleepUntil(next);
        next += interval;
        nlohmann::json body{{"type", "ice"}, {"payload", nlohmann::json{{"t", nowNs()}}.dump()}};
        auto r = co_await agentConn.request(http::verb::post, target, body.dump(), agentId, agentSecret);
        run.count(r, Clock::now());
    }
}

// utime + stime of a process in seconds.
double cpuSecondsOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    unsigned long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::stoul(f);
        if (i == 15) stime = std::stoul(f);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

bool parseArgs(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        auto num = [&](int& out) {
            std::string v = next();
            auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
            return ec == std::errc() && p == v.data() + v.size() && out >= 0;
        };
        bool ok = true;
        if (a == "--agents") ok = num(o.agents);
        else if (a == "--pairs") ok = num(o.pairs);
        else if (a == "--duration") ok = num(o.durationS) && o.durationS > 0;
        else if (a == "--warmup") ok = num(o.warmupS);
        else if (a == "--signal-interval-ms") ok = num(o.signalIntervalMs) && o.signalIntervalMs > 0;
        else if (a == "--url") o.url = next();
        else if (a == "--pid") ok = num(o.pid);
        else if (a == "--broker") o.broker = next();
        else ok = false;
        if (!ok) {
            std::fprintf(stderr,
                         "usage: broker_load_bench [--agents N] [--pairs N] [--duration S] [--warmup S]\n"
                         "                         [--signal-interval-ms MS] [--url URL --pid PID] [--broker PATH]\n");
            return false;
        }
    }
    return true;
}

}  // namespace
}  // namespace velkor::bench

int main(int argc, char** argv) {
    using namespace velkor::bench;
    Options opt;
    if (!parseArgs(argc, argv, opt)) return 2;
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0) {
        rl.rlim_cur = rl.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &rl);
    }

    velkor::ChildProcess brokerProc;
    char tmpl[] = "/tmp/velkor-broker-bench.XXXXXX";
    std::string dataDir;
    std::string url = opt.url;
    int pid = opt.pid;
    if (url.empty()) {
        dataDir = ::mkdtemp(tmpl) ? tmpl : "/tmp/velkor-broker-bench";
        const int port = 20000 + static_cast<int>(::getpid() % 20000);
        url = "http://127.0.0.1:" + std::to_string(port);
        auto child = velkor::ChildProcess::start({opt.broker, "--listen", "127.0.0.1:" + std::to_string(port), "--data",
                                                  dataDir + "/data", "--access-log", dataDir + "/access.log",
                                                  "--register-rate", "0", "--session-rate", "0"});
        if (!child) {
            std::fprintf(stderr, "start broker: %s\n", child.error().what());
            return 1;
        }
        brokerProc = std::move(child.value());
        pid = brokerProc.pid();
        std::this_thread::sleep_for(1s);
    }
    auto hostPort = url.substr(url.find("://") + 3);
    auto colon = hostPort.rfind(':');
    Run run;
    run.opt = opt;
    run.ep = tcp::endpoint(asio::ip::make_address(hostPort.substr(0, colon)),
                           static_cast<unsigned short>(std::stoi(hostPort.substr(colon + 1))));

    const auto registration = std::chrono::microseconds(200 * opt.agents) + 3s;
    run.loadStart = Clock::now() + registration;
    run.windowStart = run.loadStart + std::chrono::seconds(opt.warmupS);
    run.windowEnd = run.windowStart + std::chrono::seconds(opt.durationS);
    for (int i = 0; i < opt.agents; ++i) asio::co_spawn(run.io, agent(run, i, 1234u + static_cast<unsigned>(i)), asio::detached);
    for (int i = 0; i < opt.pairs; ++i) asio::co_spawn(run.io, pair(run, i), asio::detached);

    double cpuStart = 0;
    asio::steady_timer atStart(run.io, run.windowStart);
    atStart.async_wait([&](auto) {
        cpuStart = pid > 0 ? cpuSecondsOf(pid) : 0;
        std::fprintf(stderr, "%d agents and %d pairs ready; measuring for %d s\n", run.registered, run.pairsReady,
                     opt.durationS);
    });
    double cpuEnd = 0;
    MemoryUse mem;
    asio::steady_timer atEnd(run.io, run.windowEnd);
    atEnd.async_wait([&](auto) {
        cpuEnd = pid > 0 ? cpuSecondsOf(pid) : 0;
        mem = pid > 0 ? memoryOf(pid) : MemoryUse{};
        run.io.stop();
    });
    run.io.run();

    const double seconds = static_cast<double>(opt.durationS);
    std::printf("broker load: %d agents (heartbeat 30 s, pending list 1 s), %d viewer/agent pairs (signal every %d ms, "
                "viewer long polls)\n",
                opt.agents, opt.pairs, opt.signalIntervalMs);
    std::printf("measured %.0f s: %llu requests, %.1f requests/s, %llu failures\n", seconds,
                static_cast<unsigned long long>(run.stats.requests), static_cast<double>(run.stats.requests) / seconds,
                static_cast<unsigned long long>(run.stats.failures));
    std::printf("signal delivery (post -> long poll return): n=%zu p50=%.2f ms p99=%.2f ms max=%.2f ms\n",
                run.stats.deliveryMs.size(), run.stats.percentile(0.50), run.stats.percentile(0.99),
                run.stats.percentile(1.0));
    if (pid > 0) {
        std::printf("broker memory: RSS %.1f MiB, peak %.1f MiB; broker CPU %.0f%% of one core\n", mem.rssKb / 1024.0,
                    mem.peakKb / 1024.0, 100.0 * (cpuEnd - cpuStart) / seconds);
    }
    if (brokerProc.running()) brokerProc.stop(5s);
    if (!dataDir.empty()) std::filesystem::remove_all(dataDir);
    return 0;
}
