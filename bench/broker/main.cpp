// broker_load_bench: many simulated desktop agents (heartbeat every 30 s, pending list every
// second) plus viewer/agent pairs exchanging signals through long polls, against a broker on
// loopback. Prints sustained requests per second, signal delivery latency (post -> long poll
// return) and the broker's memory.
//
//   broker_load_bench                        # short default run (2000 agents, 50 pairs, 20 s)
//   broker_load_bench --agents 10000 --pairs 200 --duration 60
//   broker_load_bench --url http://127.0.0.1:8480 --pid 1234   # an already running broker
//   broker_load_bench --postgres             # the broker stores in a private PostgreSQL cluster
//   broker_load_bench --database postgres://velkor@db/velkor   # ... or in this database
//   broker_load_bench --postgres --instances 2   # two brokers on one database; each pair's
//                                                # viewer and agent talk to different ones
//   broker_load_bench --broker-flag --database-connections --broker-flag 8   # flags for the started brokers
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
#include <vector>

#include <nlohmann/json.hpp>

#include "core/process.h"
#include "core/strings.h"
#include "load_client.h"
#include "load_stats.h"
#include "support/postgres_process.h"

namespace velkor::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Defaults give the short run: 2000 agents, 50 pairs, 3 s warmup, then a 20 s measured window.
struct Options {
    int agents = 2000;
    int pairs = 50;
    int durationS = 20;
    int warmupS = 3;
    int signalIntervalMs = 200;
    int threads = 2;  // generator threads, each with its own io_context and share of the clients
    std::string url;  // empty: start build/velkor-broker
    int pid = 0;
    std::string broker = VELKOR_BROKER_EXE;
    std::string database;   // --database for the started broker; empty: SQLite
    bool postgres = false;  // start a private PostgreSQL cluster and store there
    int instances = 1;      // brokers started on the one database
    std::vector<std::string> brokerFlags;  // more flags for the started brokers (--broker-flag)
};

// One Run per generator thread, holding all of that thread's clients. Its io_context has
// concurrency hint 1 and only its own worker runs it, so the counters are updated without locks
// and merged after the join.
struct Run {
    asio::io_context io{1};
    std::vector<tcp::endpoint> eps;  // the brokers; client i talks to eps[i % size]
    Options opt;
    Clock::time_point loadStart, windowStart, windowEnd;
    LoadStats stats;
    int registered = 0;
    int pairsReady = 0;

    // Spreads clients over the brokers by index: with two brokers, client 5 uses eps[1].
    const tcp::endpoint& ep(int i) const { return eps[static_cast<size_t>(i) % eps.size()]; }
    // The window is half open, from windowStart up to but not including windowEnd.
    bool inWindow(Clock::time_point t) const { return t >= windowStart && t < windowEnd; }
    // Counts a reply only when it completed inside the window. Any status other than 200,
    // including the 0 of a transport failure, counts as a failure.
    void count(const Reply& r, Clock::time_point t) {
        if (!inWindow(t)) return;
        ++stats.requests;
        if (r.status != 200) ++stats.failures;
    }
};

// Steady-clock nanoseconds. Posted signals carry this value and viewerPoll compares it against the
// same clock in this same process.
int64_t nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// Completion of a spawned task: a task that ends by an exception says so instead of vanishing.
void reportFailure(std::exception_ptr e) {
    // A null exception_ptr means the task finished normally.
    if (!e) return;
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        std::fprintf(stderr, "load task failed: %s\n", x.what());
    }
}

// Waits on a timer until t. A time already past returns promptly, and a timer error is swallowed
// through ec.
awaitable<void> sleepUntil(Clock::time_point t) {
    asio::steady_timer timer(co_await asio::this_coro::executor, t);
    beast::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// Registers without credentials. A reply other than 200, or a body that is not a JSON object,
// yields an empty pair, which callers detect by the empty id.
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
    // Staggers start-up 200 µs per index, so agent 1000 begins 200 ms after agent 0.
    co_await sleepUntil(Clock::now() + std::chrono::microseconds(200 * index));
    LoadConnection conn(run.io.get_executor(), run.ep(index));
    // No structured bindings on co_await results: GCC 12 miscompiles them in coroutines.
    const auto creds = co_await registerClient(conn, "agent", "bench-" + std::to_string(index) + ":agent");
    // Copies the pair into named strings instead of binding it.
    const std::string id = creds.first, secret = creds.second;
    if (id.empty()) {
        std::fprintf(stderr, "agent %d: registration failed\n", index);
        co_return;
    }
    // Counted per Run and summed across threads after the join.
    ++run.registered;
    // The seed is fixed per agent (1234 + index), so each agent's phases repeat from run to run.
    std::mt19937 rng(seed);
    // The first pending list comes within 1 s after loadStart and the first heartbeat within 30 s,
    // so the agents' requests are spread over each period.
    auto nextPending = run.loadStart + std::chrono::milliseconds(rng() % 1000);
    auto nextBeat = run.loadStart + std::chrono::milliseconds(rng() % 30000);
    const std::string pendingTarget = "/api/v1/sessions?agent_id=" + id + "&status=pending";
    const std::string beatBody = nlohmann::json{{"id", id}, {"machine_id", "bench"}}.dump();
    // Deadlines move by a fixed period rather than from now, so a slow request does not shift the
    // schedule. When behind, the next requests go out back to back.
    while (Clock::now() < run.windowEnd) {
        // Wakes for the earlier deadline. Both requests may be due in one pass.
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
awaitable<void> viewerPoll(Run& run, std::string sid, std::string id, std::string secret, tcp::endpoint ep) {
    LoadConnection conn(run.io.get_executor(), ep);
    // cursor is the highest signal id seen so far. It is sent as after=, so each long poll returns
    // only newer signals (up to 50, waiting up to 15000 ms).
    int64_t cursor = 0;
    const std::string base = "/api/v1/sessions/" + sid + "/signals?limit=50&wait_ms=15000&after=";
    while (Clock::now() < run.windowEnd) {
        auto r = co_await conn.request(http::verb::get, base + std::to_string(cursor), "", id, secret);
        // Arrival time is taken right after the reply, before parsing, so JSON work is not counted
        // as delivery time.
        const int64_t arrived = nowNs();
        run.count(r, Clock::now());
        // Pauses 100 ms after a failed poll so a failing broker is not polled in a tight loop.
        if (r.status != 200) {
            co_await sleepUntil(Clock::now() + 100ms);
            continue;
        }
        auto j = nlohmann::json::parse(r.body, nullptr, false);
        if (!j.is_object()) continue;
        for (const auto& s : j["signals"]) {
            // Advances the cursor to the largest id in the batch.
            cursor = std::max(cursor, s["id"].get<int64_t>());
            auto payload = nlohmann::json::parse(s["payload"].get<std::string>(), nullptr, false);
            // Signals whose payload has no "t" timestamp add no sample.
            if (!payload.is_object() || !payload.contains("t")) continue;
            const int64_t sent = payload["t"].get<int64_t>();
            // Samples are kept by send time inside the window, not by arrival time.
            if (run.inWindow(Clock::time_point(std::chrono::nanoseconds(sent)))) {
                // Nanoseconds to milliseconds: a difference of 3,200,000 ns becomes 3.2 ms.
                run.stats.deliveryMs.push_back(static_cast<double>(arrived - sent) / 1e6);
            }
        }
    }
}

// A viewer/agent pair in an accepted session; the agent posts a timed signal at a fixed pace.
// With several brokers the viewer and the agent use different ones.
awaitable<void> pair(Run& run, int index) {
    // The viewer uses ep(index) and the agent ep(index + 1). With two brokers the signals cross
    // between instances; with one, both use the same broker.
    LoadConnection viewerConn(run.io.get_executor(), run.ep(index)), agentConn(run.io.get_executor(), run.ep(index + 1));
    // These results are not checked here; a failed registration shows up as a failed session
    // creation below.
    const auto agentCreds = co_await registerClient(agentConn, "agent", "pair-" + std::to_string(index) + ":agent");
    const auto viewerCreds = co_await registerClient(viewerConn, "viewer", "pair-" + std::to_string(index) + ":viewer");
    const std::string agentId = agentCreds.first, agentSecret = agentCreds.second;
    const std::string viewerId = viewerCreds.first, viewerSecret = viewerCreds.second;
    nlohmann::json create{{"agent_id", agentId}, {"viewer_id", viewerId}};
    auto created = co_await viewerConn.request(http::verb::post, "/api/v1/sessions", create.dump(), viewerId, viewerSecret);
    auto cj = nlohmann::json::parse(created.body, nullptr, false);
    if (created.status != 200 || !cj.is_object()) {
        std::fprintf(stderr, "pair %d: session creation failed (%d)\n", index, created.status);
        co_return;
    }
    // The session id is read from session.id of the creation reply.
    const std::string sid = cj["session"]["id"];
    // The accept reply is not checked before the pair counts as ready.
    co_await agentConn.request(http::verb::post, "/api/v1/sessions/" + sid + "/accept", "", agentId, agentSecret);
    ++run.pairsReady;
    // The viewer's long poll runs as its own coroutine on the same io, so polling and posting run
    // side by side.
    asio::co_spawn(run.io, viewerPoll(run, sid, viewerId, viewerSecret, run.ep(index)), reportFailure);

    const auto interval = std::chrono::milliseconds(run.opt.signalIntervalMs);
    // Phase offset (index × 37) mod interval: with 200 ms, pair 3 starts 111 ms into the period.
    auto next = run.loadStart + std::chrono::milliseconds((index * 37) % run.opt.signalIntervalMs);
    const std::string target = "/api/v1/sessions/" + sid + "/signals";
    while (Clock::now() < run.windowEnd) {
        co_await sleepUntil(next);
        // Records how late the timer woke compared with the scheduled time, for scheduled times
        // inside the window.
        if (run.inWindow(next)) {
            run.stats.timerLagMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - next).count());
        }
        // next is advanced before posting, so a slow post does not push later signals back.
        next += interval;
        // The payload is JSON text inside the JSON body, carrying the send time in nanoseconds
        // that viewerPoll reads back.
        nlohmann::json body{{"type", "ice"}, {"payload", nlohmann::json{{"t", nowNs()}}.dump()}};
        auto r = co_await agentConn.request(http::verb::post, target, body.dump(), agentId, agentSecret);
        run.count(r, Clock::now());
    }
}

// utime + stime of a process in seconds; with `group`, of it and its children (PostgreSQL's
// server and its backends, which each start a session of their own).
double cpuSecondsOf(int pid, bool group = false) {
    // Group mode scans every numeric /proc entry and sums the CPU of pid itself and of processes
    // whose parent is pid. Grandchildren are not counted.
    if (group) {
        double total = 0;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
            const auto name = entry.path().filename().string();
            int other = 0;
            auto [p, err] = std::from_chars(name.data(), name.data() + name.size(), other);
            // Skips entries such as "self" whose whole name is not a number.
            if (err != std::errc() || p != name.data() + name.size()) continue;
            std::ifstream in(entry.path() / "stat");
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // The command name sits in parentheses and may contain spaces or ')'. Parsing starts
            // after the last ')', and +2 skips ") ".
            auto close = text.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream fields(text.substr(close + 2));
            std::string state;
            int ppid = 0, pgrp = 0;
            // The fields after the command name begin with state, parent pid and process group.
            if (fields >> state >> ppid >> pgrp && (other == pid || ppid == pid)) total += cpuSecondsOf(other);
        }
        return total;
    }
    // An unreadable stat file gives empty text, so no ')' is found and the result is 0.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    unsigned long utime = 0, stime = 0;
    // The field after the command name is field 3. Counting from there, utime is field 14 and
    // stime field 15, both in clock ticks.
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::stoul(f);
        if (i == 15) stime = std::stoul(f);
    }
    // Ticks to seconds: 250 ticks at 100 ticks per second give 2.5 s.
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

bool parseArgs(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Consumes the following argument, or gives "" when the flag comes last.
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        // Accepts only a whole nonnegative decimal: "12x" and "-1" both fail.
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
        else if (a == "--threads") ok = num(o.threads) && o.threads > 0;
        else if (a == "--url") o.url = next();
        else if (a == "--pid") ok = num(o.pid);
        else if (a == "--broker") o.broker = next();
        else if (a == "--database") o.database = next();
        else if (a == "--postgres") o.postgres = true;
        else if (a == "--instances") ok = num(o.instances) && o.instances > 0;
        else if (a == "--broker-flag") {
            o.brokerFlags.push_back(next());
            // An empty value means --broker-flag had nothing after it, which is reported as a
            // usage error.
            ok = !o.brokerFlags.back().empty();
        }
        else ok = false;
        if (!ok) {
            std::fprintf(stderr,
                         "usage: broker_load_bench [--agents N] [--pairs N] [--duration S] [--warmup S]\n"
                         "                         [--signal-interval-ms MS] [--threads N] [--url URL --pid PID] [--broker PATH]\n"
                         "                         [--postgres | --database URL] [--instances N] [--broker-flag FLAG ...]\n");
            return false;
        }
    }
    // Several instances need a shared database and brokers started here, not an external --url.
    if (o.instances > 1 && (!o.url.empty() || (o.database.empty() && !o.postgres))) {
        std::fprintf(stderr, "broker_load_bench: --instances needs --postgres or --database (and no --url)\n");
        return false;
    }
    return true;
}

}  // namespace
}  // namespace velkor::bench

int main(int argc, char** argv) {
    using namespace velkor::bench;
    Options opt;
    // Bad arguments exit with 2, distinct from the 1 used for start-up failures.
    if (!parseArgs(argc, argv, opt)) return 2;
    rlimit rl{};
    // Raises the soft open-file limit to the hard limit, since every agent and pair side keeps its
    // own connection. Failures here are ignored.
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0) {
        rl.rlim_cur = rl.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &rl);
    }

    velkor::test::PostgresProcess postgres;
    if (opt.postgres) {
        auto st = postgres.start();
        // Chains start and createDatabase; a start failure becomes the Result's error.
        auto db = st ? postgres.createDatabase("bench") : velkor::Result<std::string>(st.error());
        if (!db) {
            std::fprintf(stderr, "start PostgreSQL: %s\n", db.error().what());
            return 1;
        }
        // The returned database URL is what the started brokers receive through --database.
        opt.database = db.value();
    }
    std::vector<velkor::ChildProcess> brokers;
    char tmpl[] = "/tmp/velkor-broker-bench.XXXXXX";
    std::string dataDir;
    std::vector<std::string> urls;
    std::vector<int> pids;
    if (opt.url.empty()) {
        // mkdtemp fills in tmpl in place. If it fails, a fixed path is used instead.
        dataDir = ::mkdtemp(tmpl) ? tmpl : "/tmp/velkor-broker-bench";
        for (int i = 0; i < opt.instances; ++i) {
            // The port comes from this process's pid: pid 54321 gives 20000 + 14321 = 34321 for
            // instance 0 and 34322 for instance 1.
            const int port = 20000 + static_cast<int>(::getpid() % 20000) + i;
            // Each instance gets its own data directory and access log under dataDir.
            const std::string dir = dataDir + "/" + std::to_string(i);
            urls.push_back("http://127.0.0.1:" + std::to_string(port));
            std::vector<std::string> args{opt.broker, "--listen", "127.0.0.1:" + std::to_string(port), "--data",
                                          dir + "/data", "--access-log", dir + ".access.log",
                                          "--register-rate", "0", "--session-rate", "0"};
            // Without --database the broker is started with no storage flag, which the report
            // calls SQLite.
            if (!opt.database.empty()) args.insert(args.end(), {"--database", opt.database});
            // Extra --broker-flag values come last on the command line.
            args.insert(args.end(), opt.brokerFlags.begin(), opt.brokerFlags.end());
            auto child = velkor::ChildProcess::start(args);
            if (!child) {
                std::fprintf(stderr, "start broker: %s\n", child.error().what());
                return 1;
            }
            // pids feed the CPU and memory figures.
            pids.push_back(child->pid());
            brokers.push_back(std::move(child.value()));
            // One at a time: the first creates the tables.
            std::this_thread::sleep_for(1s);
        }
    } else {
        // An external broker is measured only if --pid is given; otherwise no memory or CPU line
        // is printed.
        urls.push_back(opt.url);
        if (opt.pid > 0) pids.push_back(opt.pid);
    }
    std::vector<tcp::endpoint> eps;
    for (const auto& url : urls) {
        auto hostPort = url.substr(url.find("://") + 3);
        auto colon = hostPort.rfind(':');
        eps.emplace_back(asio::ip::make_address(hostPort.substr(0, colon)),
                         static_cast<unsigned short>(std::stoi(hostPort.substr(colon + 1))));
    }
    // Registrations are spread 200 us apart; the budget leaves room for a slow disk (about 2 ms each).
    const auto registration = std::chrono::microseconds(2000 * (opt.agents + 2 * opt.pairs)) + 3s;
    // Load begins after the registration budget. For 2000 agents and 50 pairs: (2000 + 100) × 2 ms
    // = 4.2 s, plus 3 s, so 7.2 s.
    const auto loadStart = Clock::now() + registration;
    std::vector<std::unique_ptr<Run>> runs;
    // Clients are dealt round-robin to threads by index: with 2 threads, thread 0 gets the even
    // indices and thread 1 the odd ones.
    for (int t = 0; t < opt.threads; ++t) {
        auto run = std::make_unique<Run>();
        run->opt = opt;
        run->eps = eps;
        run->loadStart = loadStart;
        // Warmup first, then the measured window. All Runs share the same times.
        run->windowStart = loadStart + std::chrono::seconds(opt.warmupS);
        run->windowEnd = run->windowStart + std::chrono::seconds(opt.durationS);
        for (int i = t; i < opt.agents; i += opt.threads) {
            asio::co_spawn(run->io, agent(*run, i, 1234u + static_cast<unsigned>(i)), reportFailure);
        }
        for (int i = t; i < opt.pairs; i += opt.threads) asio::co_spawn(run->io, pair(*run, i), reportFailure);
        runs.push_back(std::move(run));
    }

    // The start and end snapshots run on the first Run's io, at its windowStart and windowEnd.
    Run& first = *runs.front();
    double cpuStart = 0, pgCpuStart = 0, pgCpuEnd = 0;
    asio::steady_timer atStart(first.io, first.windowStart);
    auto brokerCpu = [&] {
        double total = 0;
        for (int pid : pids) total += cpuSecondsOf(pid);
        return total;
    };
    // The CPU baseline is taken at the start of the window. PostgreSQL's CPU covers the server and
    // its direct children.
    atStart.async_wait([&](auto) {
        cpuStart = brokerCpu();
        pgCpuStart = postgres.running() ? cpuSecondsOf(postgres.pid(), true) : 0;
        std::fprintf(stderr, "measuring for %d s\n", opt.durationS);
    });
    double cpuEnd = 0;
    MemoryUse mem;
    asio::steady_timer atEnd(first.io, first.windowEnd);
    // Memory is summed over all broker instances at the end of the window.
    atEnd.async_wait([&](auto) {
        cpuEnd = brokerCpu();
        pgCpuEnd = postgres.running() ? cpuSecondsOf(postgres.pid(), true) : 0;
        for (int pid : pids) {
            auto m = memoryOf(pid);
            mem.rssKb += m.rssKb;
            mem.peakKb += m.peakKb;
        }
    });
    std::vector<std::jthread> workers;
    for (auto& r : runs) {
        // Each worker runs its io until a timer 200 ms after windowEnd stops it. Coroutines still
        // waiting, such as long polls, are abandoned there.
        workers.emplace_back([&run = *r] {
            asio::steady_timer stop(run.io, run.windowEnd + 200ms);
            stop.async_wait([&run](auto) { run.io.stop(); });
            run.io.run();
        });
    }
    // Clearing the jthreads joins them, so every Run is finished before its counters are read.
    workers.clear();  // joins
    // A fresh Run serves only as the sum of all threads' counts and samples.
    Run run;
    for (auto& r : runs) {
        run.registered += r->registered;
        run.pairsReady += r->pairsReady;
        run.stats.requests += r->stats.requests;
        run.stats.failures += r->stats.failures;
        run.stats.deliveryMs.insert(run.stats.deliveryMs.end(), r->stats.deliveryMs.begin(), r->stats.deliveryMs.end());
        run.stats.timerLagMs.insert(run.stats.timerLagMs.end(), r->stats.timerLagMs.begin(), r->stats.timerLagMs.end());
    }
    std::fprintf(stderr, "%d agents and %d pairs took part\n", run.registered, run.pairsReady);

    const double seconds = static_cast<double>(opt.durationS);
    std::printf("broker load: %d agents (heartbeat 30 s, pending list 1 s), %d viewer/agent pairs (signal every %d ms, "
                "viewer long polls); %d generator threads\n",
                opt.agents, opt.pairs, opt.signalIntervalMs, opt.threads);
    // Requests per second = requests / durationS, e.g. 60000 over 20 s gives 3000.0.
    std::printf("measured %.0f s: %llu requests, %.1f requests/s, %llu failures\n", seconds,
                static_cast<unsigned long long>(run.stats.requests), static_cast<double>(run.stats.requests) / seconds,
                static_cast<unsigned long long>(run.stats.failures));
    // A percentile of 1.0 selects the largest sample.
    std::printf("signal delivery (post -> long poll return): n=%zu p50=%.2f ms p99=%.2f ms max=%.2f ms\n",
                run.stats.deliveryMs.size(), LoadStats::percentile(run.stats.deliveryMs, 0.50),
                LoadStats::percentile(run.stats.deliveryMs, 0.99), LoadStats::percentile(run.stats.deliveryMs, 1.0));
    std::printf("load generator timer lag (its own scheduling delay, included above): p50=%.2f ms p99=%.2f ms\n",
                LoadStats::percentile(run.stats.timerLagMs, 0.50), LoadStats::percentile(run.stats.timerLagMs, 0.99));
    if (!pids.empty()) {
        // Broker CPU % = (cpuEnd − cpuStart) / durationS × 100, and KiB / 1024 gives MiB.
        std::printf("broker memory: RSS %.1f MiB, peak %.1f MiB; broker CPU %.0f%% of one core%s\n", mem.rssKb / 1024.0,
                    mem.peakKb / 1024.0, 100.0 * (cpuEnd - cpuStart) / seconds,
                    pids.size() > 1 ? " (all instances together)" : "");
    }
    std::printf("storage: %s; broker instances: %zu\n", opt.database.empty() ? "SQLite" : "PostgreSQL", urls.size());
    const double p99 = LoadStats::percentile(run.stats.deliveryMs, 0.99);
    // Prints "<" only when there are samples and p99 is under 50 ms.
    std::printf("signal delivery p99 %s 50 ms with %d agents\n", p99 < 50 && !run.stats.deliveryMs.empty() ? "<" : ">=",
                run.registered);
    if (postgres.running()) {
        std::printf("PostgreSQL CPU (server and backends): %.0f%% of one core\n", 100.0 * (pgCpuEnd - pgCpuStart) / seconds);
    }
    // Stops the started brokers, waiting up to 5 s each, then deletes their data directory.
    for (auto& b : brokers) {
        if (b.running()) b.stop(5s);
    }
    if (!dataDir.empty()) std::filesystem::remove_all(dataDir);
    return 0;
}
