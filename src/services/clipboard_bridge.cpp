// The viewer machine's clipboard calls of the script bridge, and the plain readers.
#include <nlohmann/json.hpp>

#include "core/strings.h"
#include "services/clipboard_folder.h"
#include "services/clipboard_service.h"
#include "services/clipboard_service_shared.h"
#include "services/clipboard_state.h"
#include "services/clipboard_write.h"

namespace velkor {
namespace {

using ojson = nlohmann::ordered_json;

// Compact output. Invalid UTF-8 is replaced instead of making dump() throw.
std::string dumpJSON(const ojson& j) { return j.dump(-1, ' ', false, ojson::error_handler_t::replace); }

std::string errorJSON(std::string_view text) {
    ojson j;
    j["error"] = text;
    return dumpJSON(j);
}

// "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
std::string decoderMessage(const std::exception& e) {
    // Everything up to and including the first "] " is dropped. A message without that marker is
    // kept whole.
    std::string m = e.what();
    if (startsWith(m, "[json.exception.")) {
        auto end = m.find("] ");
        if (end != std::string::npos) m = m.substr(end + 2);
    }
    return m;
}

struct SetRequest {
    std::string kind;
    std::string text;
    std::vector<std::string> files;
};

// Decodes {"kind":..,"text":..,"files":[..]}; answers the decoder's complaint on failure.
Result<SetRequest> decodeSetRequest(std::string_view payload) {
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(payload);
    } catch (const std::exception& e) {
        return Error(decoderMessage(e));
    }
    // For example, the payload "[1]" gives "expected a JSON object, got array".
    if (!j.is_object()) return Error(std::string("expected a JSON object, got ") + j.type_name());
    SetRequest r;
    // An absent or null key leaves the field empty. A value that is not a string fails and names
    // the key and the type it had.
    auto str = [&](const char* key, std::string& out) -> Status {
        auto it = j.find(key);
        if (it == j.end() || it->is_null()) return {};
        if (!it->is_string()) return Error(std::string(key) + ": expected a string, got " + it->type_name());
        out = it->get<std::string>();
        return {};
    };
    if (auto s = str("kind", r.kind); !s.ok()) return s.error();
    if (auto s = str("text", r.text); !s.ok()) return s.error();
    if (auto it = j.find("files"); it != j.end() && !it->is_null()) {
        if (!it->is_array()) return Error(std::string("files: expected an array, got ") + it->type_name());
        for (const auto& v : *it) {
            // Null entries are kept as empty paths, not rejected here.
            if (v.is_null()) {
                r.files.emplace_back();
            } else if (v.is_string()) {
                r.files.push_back(v.get<std::string>());
            } else {
                return Error(std::string("files: expected strings, got ") + v.type_name());
            }
        }
    }
    return r;
}

}  // namespace

// Without a backend the answer is a state with Error set; no read is attempted.
clipboardState ClipboardService::readClipboardState() {
    if (!shared_->backend) {
        clipboardState s;
        s.Error = "clipboard unavailable";
        return s;
    }
    return shared_->backend->read();
}

std::string ClipboardService::clipboardJSONState() { return clipboardStateJSON(readClipboardState()); }

std::string ClipboardService::Clipboard_get() {
    // The second lambda gives the answer used when the guarded one does not complete. The label
    // names the call in shared_->crashLog.
    return runGuarded(
        shared_->crashLog, "panic(Clipboard_get)", [&] { return clipboardJSONState(); },
        [] { return errorJSON("clipboard panic"); });
}

std::string ClipboardService::Clipboard_set(std::string_view payload) {
    return runGuarded(
        shared_->crashLog, "panic(Clipboard_set)",
        [&]() -> std::string {
            // A payload of only whitespace is answered as empty before any decoding.
            std::string p = trim(payload);
            if (p.empty()) return errorJSON("empty payload");
            auto req = decodeSetRequest(p);
            if (!req.ok()) return errorJSON("bad payload: " + req.error().text());
            if (!shared_->backend) return errorJSON("clipboard unavailable");
            ClipboardBackend& cb = *shared_->backend;
            // Files are chosen whenever kind is "files" or any files are given, whatever kind
            // says. For example, {"kind":"text","files":["/a"]} sets files. Kind "files" with no
            // list passes an empty list on.
            Status st = (req->kind == "files" || !req->files.empty()) ? setClipboardFiles(cb, req->files)
                                                                       : copyToClipboard(cb, req->text);
            if (!st.ok()) return errorJSON(st.error().text());
            ojson j;
            j["ok"] = true;
            // The sequence is read after the write, so it already reflects the change the write
            // made.
            j["seq"] = cb.sequence();
            return dumpJSON(j);
        },
        [] { return errorJSON("clipboard panic"); });
}

std::string ClipboardService::Clipboard_temp_dir() {
    return runGuarded(
        shared_->crashLog, "panic(Clipboard_temp_dir)",
        [&]() -> std::string {
            // On success the answer is {"path": <folder>}.
            auto dir = clipboardTempDir();
            if (!dir.ok()) return errorJSON(dir.error().text());
            ojson j;
            j["path"] = *dir;
            return dumpJSON(j);
        },
        [] { return errorJSON("clipboard panic"); });
}

}  // namespace velkor
