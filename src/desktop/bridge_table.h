#pragma once
// The script bridge's registry: the page's `goapi_*` names, their `goapi` keys, the argument
// kinds the host checks, where each runs, and the operation behind it. Plain C++: the Qt host
// only carries calls and answers (bridge_host.*).
//
// A call arrives as (name, JSON array of arguments). The arguments are checked against the
// binding first; a mismatch rejects the call and the operation is not run. A "ui" operation
// answers at once; a "later" operation gets a completion to call once, from any thread; a
// "task" operation is started on a worker and the call resolves at once with no value.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace velkor {

enum class argKind { text, integer, boolean, textList };
enum class bridgeRuns { ui, later, task };

// Checked arguments; the accessors assume the kinds the binding declared.
class bridgeArgs {
public:
    explicit bridgeArgs(nlohmann::json values) : values_(std::move(values)) {}
    std::string text(size_t i) const { return values_.at(i).get<std::string>(); }
    int64_t integer(size_t i) const;
    bool boolean(size_t i) const { return values_.at(i).get<bool>(); }
    std::vector<std::string> textList(size_t i) const { return values_.at(i).get<std::vector<std::string>>(); }

private:
    nlohmann::json values_;
};

// What an operation answers: nothing, or a text (JSON text, message text, ...).
struct bridgeReply {
    bool hasValue = false;
    std::string text;
    static bridgeReply none() { return {}; }
    static bridgeReply of(std::string t) { return {true, std::move(t)}; }
};

using bridgeDone = std::function<void(bridgeReply)>;

struct bridgeBinding {
    std::string name;  // "goapi_connect"
    std::string key;   // "Connect"; empty when the binding has no key in window.goapi
    std::vector<argKind> args;
    bridgeRuns runs = bridgeRuns::ui;
    std::function<bridgeReply(const bridgeArgs&)> run;           // ui and task
    std::function<void(const bridgeArgs&, bridgeDone)> runLater;  // later
};

// Checks a JSON array of arguments against the kinds; the error names the binding.
Result<bridgeArgs> checkBridgeArgs(std::string_view name, const std::vector<argKind>& kinds,
                                   std::string_view argsJSON);

class bridgeRegistry {
public:
    using TaskRunner = std::function<void(std::function<void()>)>;

    void add(bridgeBinding b);
    const std::vector<bridgeBinding>& bindings() const { return bindings_; }
    const bridgeBinding* find(std::string_view name) const;

    struct outcome {
        enum Kind { rejected, resolved, pending } kind = resolved;
        std::string error;  // rejected
        bridgeReply reply;  // resolved
    };
    // Checks and runs one call on the caller's (UI) thread. "task" operations go to
    // `runTask`; "later" ones answer `pending` and call `done` once they finish.
    outcome call(std::string_view name, std::string_view argsJSON, const TaskRunner& runTask,
                 bridgeDone done) const;

private:
    std::vector<bridgeBinding> bindings_;
};

// The answer envelope the page's shim understands: {"ok":true[,"value":text]},
// {"error":text} or {"pending":id}.
std::string bridgeEnvelope(const bridgeRegistry::outcome& o, int64_t pendingID = 0);
std::string bridgeReplyEnvelope(const bridgeReply& r);

// The script injected into every document of the main window, after the web channel's own
// script: the goapi_* globals (each answers a promise) in registration order and window.goapi.
// `hostObject` is the name the host object is published under on the channel.
std::string bridgeShimScript(const bridgeRegistry& reg, std::string_view hostObject);

}  // namespace velkor
