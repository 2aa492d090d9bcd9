/*
 * Runs the agent in headless mode. It registers with the broker, persists the secret it ends up
 * with and sends one heartbeat. It then loops on this one thread, waiting on the interrupt watch
 * until the next heartbeat or session-poll deadline. Each poll lists pending sessions, asks
 * HeadlessGate for a decision, rejects or accepts through the broker, and spawns each accepted
 * session on the TaskGroup, where runSessionTask turns any error or exception into one log line. A
 * failed registration returns 1 at once; an interrupt ends the loop, stops the group and returns
 * 0.
 */
#include "startup/headless.h"

#include <algorithm>
#include <set>

#include "broker/client_api.h"
#include "broker/session_api.h"
#include "core/log.h"
#include "core/task_group.h"
#include "core/time.h"
#include "startup/headless_gate.h"
#include "system/config.h"
#include "system/interrupt_watch.h"

namespace velkor {
namespace {

void out(std::string_view line) { logLine({}, line); }

const std::string kSeparator(49, '-');

// Starts from an error so that an empty runner is reported as a failure rather than doing nothing,
// and turns any exception into error text so every outcome ends in the same log line.
void runSessionTask(const headlessSessionRunner& run, const answererArgs& args, std::stop_token st) {
    Status result = Error("session runner missing");
    try {
        if (run) result = run(st, args);
    } catch (const std::exception& e) {
        result = Error(e.what());
    } catch (...) {
        result = Error("unknown exception");
    }
    if (!result.ok()) logf({}, "webrtc answerer error: {} {}", args.sessionID, result.error().text());
}

}  // namespace

headlessSessionRunner unavailableSessionRunner() {
    return [](std::stop_token, const answererArgs&) -> Status {
        return Error("session could not start: the WebRTC session is not part of this build");
    };
}

headlessOutcome runHeadless(const headlessOptions& opts) {
    out("Velkor agent starting (headless mode)");
    out("Broker URL : " + opts.brokerURL);
    out("Agent name : " + opts.name);
    out("Machine ID : " + opts.machineID);
    out(kSeparator);

    // One client is shared by the loop and every session task; each task's arguments hold the
    // shared pointer, so the client stays alive while they run.
    auto http = std::make_shared<const HttpClient>(std::chrono::seconds(30));

    // Registration failure is the only early exit, since everything after it needs the ID the
    // broker assigned.
    auto reg = registerClient(*http, opts.brokerURL, opts.name, opts.machineID);
    if (!reg.ok()) {
        out("ERROR: register failed: " + reg.error().text());
        return {1};
    }
    const std::string assignedID = reg->client.id;
    std::string secret = opts.clientSecret;
    // A secret given in the options wins; the one returned by registration is used only when none
    // was given. Either way it is persisted with the assigned ID, and a failure to persist is
    // ignored.
    if (secret.empty() && !reg->clientSecret.empty()) {
        secret = reg->clientSecret;
        out("Received client secret from server.");
    }
    (void)persistAgentSecret(opts.brokerURL, opts.name, opts.machineID, assignedID, secret, reg->secretIssuedAt);

    // A failed first heartbeat is only logged; the loop still starts and sends the next one on its
    // schedule.
    if (auto hb = sendHeartbeat(*http, opts.brokerURL, assignedID, opts.machineID, secret); !hb.ok()) {
        out("heartbeat error: " + hb.error().text());
    } else {
        logf({}, "[{}] initial heartbeat OK (id={})", nowRfc3339Local(), assignedID);
    }

    out("Assigned ID : " + assignedID);
    out("Role        : " + reg->client.role);
    out("CreatedAt   : " + reg->client.createdAt);
    out(kSeparator);
    // Watch for Ctrl+C before saying so, so an interrupt right after the line is handled.
    InterruptWatch interrupts;
    out("Press Ctrl+C to exit. Heartbeats every 30s...");

    HeadlessGate gate(opts.accessPassword);
    if (gate.passwordRequired()) out("Access password required for every session.");
    // Session tasks and the warm-up; at exit each is asked to stop and joined.
    TaskGroup sessions("headless sessions", opts.sessionStopWait);
    // Only a head start: the first session does the same work itself.
    if (opts.warmUp) sessions.spawn("vk-warmup", [warmUp = opts.warmUp](std::stop_token) { warmUp(); });
    std::set<std::string> handled;
    using clock = std::chrono::steady_clock;
    // Both deadlines start one interval from now, so with the defaults the first poll comes after
    // 2 s and the next heartbeat 30 s after the initial one.
    auto nextHeartbeat = clock::now() + opts.heartbeatEvery;
    auto nextSessions = clock::now() + opts.sessionsEvery;

    for (;;) {
        auto now = clock::now();
        auto due = std::min(nextHeartbeat, nextSessions);
        // A deadline already passed gives a negative duration, clamped to zero so the wait only
        // checks for a pending interrupt and returns at once.
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - now);
        if (interrupts.wait(std::max(wait, std::chrono::milliseconds(0)))) break;
        now = clock::now();
        // Session polling is checked first. When both deadlines passed in the same wakeup, the
        // heartbeat runs on the next turn, whose wait is then clamped to zero.
        if (now >= nextSessions) {
            // Like a ticker: ticks missed while a call was running are dropped, not queued.
            while (nextSessions <= now) nextSessions += opts.sessionsEvery;
            // The deadline was already advanced, so without a secret this tick is skipped and no
            // broker call is made.
            if (secret.empty()) continue;
            auto ids = listPendingSessions(*http, opts.brokerURL, assignedID, secret);
            if (!ids.ok()) {
                out("list pending sessions error: " + ids.error().text());
            } else {
                for (const auto& sid : *ids) {
                    // Accepted or rejected IDs are skipped for the rest of the process in case the
                    // broker lists them again.
                    if (handled.count(sid)) continue;
                    auto decision = gate.decide(*http, opts.brokerURL, sid, assignedID, secret);
                    // `wait` leaves the session out of handled, so it is decided again on the next
                    // poll.
                    if (decision == HeadlessGate::Decision::wait) continue;
                    if (decision == HeadlessGate::Decision::reject) {
                        // If the broker call fails, the session stays unhandled and the gate keeps
                        // its state, so decide answers reject again on the next poll and the
                        // rejection is retried.
                        if (auto st = rejectSessionRequest(*http, opts.brokerURL, sid, assignedID, secret); !st.ok()) {
                            out("reject session error: " + sid + " " + st.error().text());
                            continue;
                        }
                        out("session rejected (wrong access password): " + sid);
                        handled.insert(sid);
                        gate.forget(sid);
                        continue;
                    }
                    // A failed accept is likewise retried on the next poll, because neither
                    // handled nor the gate's state changes.
                    if (auto st = acceptSession(*http, opts.brokerURL, sid, assignedID, secret); !st.ok()) {
                        out("accept session error: " + sid + " " + st.error().text());
                        continue;
                    }
                    out("session accepted: " + sid);
                    handled.insert(sid);
                    gate.forget(sid);
                    // The task gets its own copies of the runner and of this session's arguments
                    // through the init-captures.
                    sessions.spawn("vk-session", [run = opts.runSession,
                                                  args = answererArgs{http, opts.brokerURL, sid, assignedID, secret}](
                                                     std::stop_token st) { runSessionTask(run, args, st); });
                }
            }
        } else if (now >= nextHeartbeat) {
            while (nextHeartbeat <= now) nextHeartbeat += opts.heartbeatEvery;
            // As for sessions, the deadline is first moved past now without queuing missed ticks;
            // a failed heartbeat is only logged.
            if (auto hb = sendHeartbeat(*http, opts.brokerURL, assignedID, opts.machineID, secret); !hb.ok()) {
                out("heartbeat error: " + hb.error().text());
            }
        }
    }

    out("\nSignal received, exiting...");
    sessions.stop();
    return {0};
}

}  // namespace velkor
