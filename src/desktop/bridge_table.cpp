/*
 * Checks and routes page calls. A call names a binding, its JSON argument array is matched kind by
 * kind, and the binding's run mode decides whether it answers at once, starts on a worker or stays
 * pending. The outcome is then turned into the envelope the page reads. bridgeShimScript emits the
 * page-side script that issues these calls, queues them until the web channel connects, and pairs
 * pending answers with later settled signals by id.
 */
#include "desktop/bridge_table.h"

#include <cmath>

#include <fmt/format.h>

namespace velkor {
namespace {

using json = nlohmann::json;

// Names used in argument-mismatch messages; the final return covers values outside the enum.
const char* kindName(argKind k) {
    switch (k) {
        case argKind::text: return "a string";
        case argKind::integer: return "an integer";
        case argKind::boolean: return "a boolean";
        case argKind::textList: return "a list of strings";
    }
    return "a value";
}

// Accepts JSON integers, and floats only when finite, whole and within the bound, so 3.0 passes
// while 3.5, NaN and infinity fail.
bool integral(const json& v) {
    if (v.is_number_integer()) return true;
    if (!v.is_number_float()) return false;
    double d = v.get<double>();
    return std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= 9007199254740992.0;
}

// A text list must be an array whose every element is a string; an empty array passes.
bool matches(argKind k, const json& v) {
    switch (k) {
        case argKind::text: return v.is_string();
        case argKind::integer: return integral(v);
        case argKind::boolean: return v.is_boolean();
        case argKind::textList:
            if (!v.is_array()) return false;
            for (const auto& e : v) {
                if (!e.is_string()) return false;
            }
            return true;
    }
    return false;
}

}  // namespace

// A float reaching here was already checked whole by integral, so the cast (3.0 to 3) loses
// nothing.
int64_t bridgeArgs::integer(size_t i) const {
    const auto& v = values_.at(i);
    if (v.is_number_integer()) return v.get<int64_t>();
    return static_cast<int64_t>(v.get<double>());
}

// Parses without exceptions, so malformed JSON and a non-array give the same error. Example: for
// goapi_x with one integer kind, "[1,2]" fails with "goapi_x: expected 1 argument, got 2", and
// ["a"] fails with "goapi_x: argument 1: expected an integer, got string".
Result<bridgeArgs> checkBridgeArgs(std::string_view name, const std::vector<argKind>& kinds,
                                   std::string_view argsJSON) {
    json v = json::parse(argsJSON, nullptr, false);
    if (v.is_discarded() || !v.is_array()) {
        return Error(fmt::format("{}: arguments are not a JSON array", name));
    }
    if (v.size() != kinds.size()) {
        return Error(fmt::format("{}: expected {} argument{}, got {}", name, kinds.size(),
                                 kinds.size() == 1 ? "" : "s", v.size()));
    }
    for (size_t i = 0; i < kinds.size(); ++i) {
        if (!matches(kinds[i], v[i])) {
            return Error(fmt::format("{}: argument {}: expected {}, got {}", name, i + 1, kindName(kinds[i]),
                                     v[i].type_name()));
        }
    }
    return bridgeArgs(std::move(v));
}

void bridgeRegistry::add(bridgeBinding b) { bindings_.push_back(std::move(b)); }

// Linear scan in registration order; with duplicate names the first binding added wins.
const bridgeBinding* bridgeRegistry::find(std::string_view name) const {
    for (const auto& b : bindings_) {
        if (b.name == name) return &b;
    }
    return nullptr;
}

// An unknown name rejects before the arguments are looked at, and any rejection returns before the
// operation is reached.
bridgeRegistry::outcome bridgeRegistry::call(std::string_view name, std::string_view argsJSON,
                                             const TaskRunner& runTask, bridgeDone done) const {
    const bridgeBinding* b = find(name);
    if (!b) return {outcome::rejected, fmt::format("unknown bridge function {}", name), {}};
    auto args = checkBridgeArgs(name, b->args, argsJSON);
    if (!args.ok()) return {outcome::rejected, args.error().text(), {}};
    switch (b->runs) {
        case bridgeRuns::ui:
            return {outcome::resolved, {}, b->run ? b->run(*args) : bridgeReply::none()};
        case bridgeRuns::task:
            // The worker gets its own copy of the operation and the checked arguments, so it needs
            // neither the binding nor this frame. Its reply is dropped, and with no runner or no
            // operation nothing runs, yet the call still resolves.
            if (b->run && runTask) {
                runTask([run = b->run, a = std::move(*args)] { (void)run(a); });
            }
            return {outcome::resolved, {}, bridgeReply::none()};
        case bridgeRuns::later:
            // Without a runLater operation the call resolves with no value and done is never
            // called; otherwise done is handed over and the page waits on the pending id.
            if (!b->runLater) return {outcome::resolved, {}, bridgeReply::none()};
            b->runLater(*args, std::move(done));
            return {outcome::pending, {}, {}};
    }
    return {outcome::resolved, {}, bridgeReply::none()};
}

std::string bridgeReplyEnvelope(const bridgeReply& r) {
    json j;
    j["ok"] = true;
    if (r.hasValue) j["value"] = r.text;
    // Compact dump that keeps non-ASCII as is and replaces invalid UTF-8 instead of throwing; a
    // reply with no value gives {"ok":true}.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A resolved outcome ignores pendingID; a rejected one carries only the error text, e.g.
// {"error":"unknown bridge function goapi_x"}.
std::string bridgeEnvelope(const bridgeRegistry::outcome& o, int64_t pendingID) {
    json j;
    switch (o.kind) {
        case bridgeRegistry::outcome::rejected: j["error"] = o.error; break;
        case bridgeRegistry::outcome::pending: j["pending"] = pendingID; break;
        case bridgeRegistry::outcome::resolved: return bridgeReplyEnvelope(o.reply);
    }
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The name and key arrays are dumped into the script and the host object name is JSON-quoted;
// doubled braces in the format text are literal script braces. In the page, calls made before the
// channel connects are queued, and connect retries every 5 ms until the channel objects exist. A
// settled signal that comes before its pending envelope is held in early and used when that
// envelope arrives, so the two may come in either order. Bindings with an empty key get no goapi
// entry.
std::string bridgeShimScript(const bridgeRegistry& reg, std::string_view hostObject) {
    json names = json::array();
    json keys = json::array();
    for (const auto& b : reg.bindings()) {
        names.push_back(b.name);
        if (!b.key.empty()) keys.push_back(json::array({b.key, b.name}));
    }
    return fmt::format(R"JS((function () {{
'use strict';
if (window.__velkorBridge) return;
window.__velkorBridge = true;
var names = {0};
var keys = {1};
var host = null, queue = [], waiting = {{}}, early = {{}};
function settle(c, env) {{
  var e;
  try {{ e = JSON.parse(env); }} catch (x) {{ c.reject(new Error(c.name + ': bad answer from the host')); return; }}
  if (e.error !== undefined) {{ c.reject(new Error(e.error)); return; }}
  if (e.pending !== undefined) {{
    if (early[e.pending] !== undefined) {{ var v = early[e.pending]; delete early[e.pending]; settle(c, v); }}
    else waiting[e.pending] = c;
    return;
  }}
  c.resolve(e.value);
}}
function send(c) {{ host.call(c.name, c.args, function (env) {{ settle(c, env); }}); }}
function make(name) {{
  return function () {{
    var args;
    try {{ args = JSON.stringify(Array.prototype.slice.call(arguments)); }}
    catch (x) {{ return Promise.reject(new Error(name + ': ' + x)); }}
    return new Promise(function (resolve, reject) {{
      var c = {{ name: name, args: args, resolve: resolve, reject: reject }};
      if (host) send(c); else queue.push(c);
    }});
  }};
}}
names.forEach(function (n) {{ window[n] = make(n); }});
var g = {{}};
keys.forEach(function (k) {{ g[k[0]] = typeof window[k[1]] === 'function' ? window[k[1]] : null; }});
window.goapi = g;
function connect() {{
  if (typeof qt === 'undefined' || !qt.webChannelTransport || typeof QWebChannel !== 'function') {{
    setTimeout(connect, 5);
    return;
  }}
  new QWebChannel(qt.webChannelTransport, function (ch) {{
    host = ch.objects[{2}];
    host.settled.connect(function (id, env) {{
      var c = waiting[id];
      if (c) {{ delete waiting[id]; settle(c, env); }} else early[id] = env;
    }});
    var q = queue; queue = [];
    q.forEach(send);
  }});
}}
connect();
}})();
)JS",
                       names.dump(), keys.dump(), json(std::string(hostObject)).dump());
}

}  // namespace velkor
