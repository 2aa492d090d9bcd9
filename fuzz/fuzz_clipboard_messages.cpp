// Clipboard content from the other side: the agent's "clip" control messages and the page's
// Clipboard_set payloads, written to an in-memory clipboard. Whatever arrives, the clipboard
// only ever receives paths that are not blank and hold no zero byte, and every bridge answer
// is a JSON object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/clipboard_backend.h"
#include "services/clipboard_service.h"
#include "services/input_cmd.h"

namespace {

class MemoryClipboard final : public velkor::ClipboardBackend {
public:
    velkor::clipboardState read(std::stop_token) override { return state_; }
    uint32_t sequence() override { return state_.Seq; }
    velkor::Status setText(std::string_view text) override {
        state_ = {state_.Seq + 1, "text", std::string(text), {}, {}};
        return {};
    }
    velkor::Status setFiles(const std::vector<std::string>& paths) override {
        for (const auto& p : paths) {
            if (p.find_first_not_of(" \t\r\n") == std::string::npos || p.find('\0') != std::string::npos) std::abort();
        }
        state_ = {state_.Seq + 1, "files", {}, paths, {}};
        return {};
    }
    velkor::Status clear() override {
        state_ = {state_.Seq + 1, {}, {}, {}, {}};
        return {};
    }

private:
    velkor::clipboardState state_{1, {}, {}, {}, {}};
};

void expectObject(const std::string& answer) {
    auto j = nlohmann::json::parse(answer, nullptr, false);
    if (j.is_discarded() || !j.is_object()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static velkor::ClipboardService service(std::make_shared<MemoryClipboard>());
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto cmd = velkor::decodeInputCmd(text); cmd && cmd->T == "clip") service.receiveClip(*cmd);
    expectObject(service.Clipboard_set(text));
    expectObject(service.Clipboard_get());
    return 0;
}
