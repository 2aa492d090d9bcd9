#pragma once
// An in-memory clipboard for service tests: counts changes like a system clipboard and can be
// told to fail or to throw.
#include <mutex>
#include <stdexcept>

#include "platform/clipboard_backend.h"

namespace velkor::testing {

class FakeClipboard : public ClipboardBackend {
public:
    clipboardState read(std::stop_token) override {
        std::lock_guard lk(mu);
        ++reads;
        if (throwOnRead) throw std::runtime_error("fake clipboard exploded");
        clipboardState s = content;
        s.Seq = seq;
        if (!readError.empty()) s.Error = readError;
        return s;
    }
    uint32_t sequence() override {
        std::lock_guard lk(mu);
        return seq;
    }
    Status setText(std::string_view text) override {
        std::lock_guard lk(mu);
        if (throwOnWrite) throw std::runtime_error("fake clipboard exploded");
        if (!writeError.empty()) return Error(writeError);
        content = {};
        if (!text.empty()) {
            content.Kind = "text";
            content.Text = std::string(text);
        }
        ++seq;
        return {};
    }
    Status setFiles(const std::vector<std::string>& paths) override {
        std::lock_guard lk(mu);
        if (!writeError.empty()) return Error(writeError);
        content = {};
        content.Kind = "files";
        content.Files = paths;
        ++seq;
        return {};
    }
    Status clear() override {
        std::lock_guard lk(mu);
        content = {};
        ++seq;
        ++clears;
        return {};
    }

    // Another program copying something.
    void copyText(const std::string& text) {
        std::lock_guard lk(mu);
        content = {};
        content.Kind = "text";
        content.Text = text;
        ++seq;
    }
    clipboardState snapshot() {
        std::lock_guard lk(mu);
        clipboardState s = content;
        s.Seq = seq;
        return s;
    }

    std::mutex mu;
    clipboardState content;
    uint32_t seq = 1;
    int reads = 0;
    int clears = 0;
    std::string readError, writeError;
    bool throwOnRead = false, throwOnWrite = false;
};

}  // namespace velkor::testing
