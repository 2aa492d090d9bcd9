// agent_runtime_bench: prints figures of the agent runtime.
//   - one password candidate (PBKDF2, 100000 iterations)
//   - request with the right password -> session accepted (default 1 s pending cadence)
//   - CPU time of an idle runtime (heartbeats and the pending watch) over a few seconds
// Starts its own broker on loopback (build/velkor-broker or $VELKOR_BROKER_BIN).
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "agent/access_password.h"
#include "agent/runtime.h"
#include "broker/client_api.h"
#include "broker/session_api.h"
#include "broker/signal_api.h"
#include "broker/signal_messages.h"
#include "support/broker_process.h"

using namespace velkor;
using clk = std::chrono::steady_clock;

namespace {

// Converts a steady-clock duration to fractional milliseconds, e.g. 1500 µs gives 1.5.
double ms(clk::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Sorts a copy and returns the upper middle element for even counts, so {1,2,3,4} gives v[2] = 3.
// No samples gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Sums user and system time of all threads of this process in seconds. RUSAGE_SELF leaves out
// child processes.
double cpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main() {
    // Every derivation below uses this one salt, both the timed candidates and the runtime's
    // stored hash.
    const std::string salt = "0123456789abcdef0123456789abcdef";
    std::vector<double> hashes;
    // Ten timed derivations of different candidate texts. Each sample is the wall time of one
    // derivePasswordHash call.
    for (int i = 0; i < 10; ++i) {
        auto t0 = clk::now();
        (void)derivePasswordHash("candidate-" + std::to_string(i), salt);
        hashes.push_back(ms(clk::now() - t0));
    }
    // max_element needs no empty check here because the loop always adds ten samples.
    std::printf("password candidate (PBKDF2-SHA256, 100000 iterations): median %.1f ms, max %.1f ms\n", median(hashes),
                *std::max_element(hashes.begin(), hashes.end()));

    // The broker gets "--register-rate 0 --session-rate 0". If it fails to start, the bench ends
    // with exit code 1 before any runtime figure.
    test::BrokerProcess broker{test::BrokerOptions{{}, "", {"--register-rate", "0", "--session-rate", "0"}}};
    if (auto st = broker.start(); !st.ok()) {
        std::fprintf(stderr, "broker: %s\n", st.error().text().c_str());
        return 1;
    }
    // One client, built with a 30 s argument, serves the registrations, the runtime (through
    // o.http) and the viewer's session and signal requests.
    auto http = std::make_shared<const HttpClient>(std::chrono::seconds(30));
    const std::string url = broker.baseUrl();
    // The agent's id and secret from this registration become the runtime's identity. The viewer's
    // credentials create sessions and post the auth signal.
    auto agent = registerClient(*http, url, "bench", "bench-machine:agent");
    auto viewer = registerViewer(*http, url, "operator", "bench-viewer:viewer");
    if (!agent.ok() || !viewer.ok()) {
        std::fprintf(stderr, "registration failed\n");
        return 1;
    }

    // mu guards acceptedAt, which runSession writes from the runtime and the polling loop below
    // reads.
    std::mutex mu;
    std::map<std::string, clk::time_point> acceptedAt;
    agentRuntimeOptions o;
    o.http = http;
    o.brokerURL = url;
    o.name = "bench";
    o.machineID = "bench-machine:agent";
    o.agentID = agent->client.id;
    o.clientSecret = agent->clientSecret;
    // Logging and status callbacks do nothing, so the output holds only the figures.
    o.logf = [](std::string_view) {};
    o.onStatus = [](const std::string&, const std::string&) {};
    // runSession records when the runtime hands over each session and returns success at once. The
    // measured latency therefore ends where a real session would begin.
    o.runSession = [&](std::stop_token, const answererArgs& a, const LogSink&, const StatusSink&) -> Status {
        std::lock_guard lk(mu);
        acceptedAt[a.sessionID] = clk::now();
        return {};
    };
    auto rt = agentRuntime::create(o);
    // Stores the hash of "right horse" under the same salt. The viewer later sends that text
    // through encodeAuth, so each request should be accepted.
    rt->setPassword(derivePasswordHash("right horse", salt), salt);
    if (auto id = rt->start(); !id.ok()) {
        std::fprintf(stderr, "start: %s\n", id.error().text().c_str());
        return 1;
    }

    const int sessions = 8;
    std::vector<double> latencies;
    for (int i = 0; i < sessions; ++i) {
        auto t0 = clk::now();
        auto sid = createSession(*http, url, agent->client.id, viewer->id, viewer->clientSecret);
        // A failed session creation ends the loop, so fewer than 8 samples can appear; the
        // printout shows how many of 8 were counted.
        if (!sid.ok()) break;
        (void)postSignalViewer(*http, url, *sid, viewer->id, viewer->clientSecret, "auth", encodeAuth("right horse"));
        // Polls up to 400 × 5 ms, about 2 s. A session not accepted by then adds no sample.
        for (int w = 0; w < 400; ++w) {
            {
                std::lock_guard lk(mu);
                if (acceptedAt.count(*sid)) {
                    latencies.push_back(ms(acceptedAt[*sid] - t0));
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Spread the requests over the pending cadence.
        std::this_thread::sleep_for(std::chrono::milliseconds(137 * (i + 1) % 1000));
    }
    // Median and max over the accepted sessions only. No samples prints 0 for both.
    std::printf("request with the right password -> session running (%zu of %d): median %.0f ms, max %.0f ms\n",
                latencies.size(), sessions, median(latencies),
                latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end()));

    // Stops the recorded sessions (bounded by 2 s) so the idle figure covers only heartbeats and
    // the pending watch.
    rt->stopSessions(std::chrono::seconds(2));
    // Idle CPU share = CPU seconds / wall seconds × 100. For example, 0.05 s of CPU over 10 s
    // prints 0.50 % of a core.
    const double cpu0 = cpuSeconds();
    const auto t0 = clk::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double cpu = cpuSeconds() - cpu0;
    std::printf("idle runtime (pending watch every 1 s): %.2f %% of a core over %.0f s\n",
                100.0 * cpu / (ms(clk::now() - t0) / 1000.0), ms(clk::now() - t0) / 1000.0);
    // The runtime is stopped before main returns; the broker is left to BrokerProcess.
    rt->stop();
    return 0;
}
