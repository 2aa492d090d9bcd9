// Clipboard round trip of 10 MB of text through the real X clipboard (run under an X server,
// e.g. scripts/with-test-env build/bench/clipboard_roundtrip_bench).
//
// Prints, as the median of several runs:
//   own -> own    : one of our clipboard connections writes, a second one (as another program
//                   would) reads it back; both directions use INCR.
//   own -> xclip  : we own the text, `xclip -o` pastes it (includes starting xclip).
//   xclip -> own  : `xclip -i` owns the text, we read it (includes starting xclip).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/process.h"
#include "platform/clipboard_backend.h"

using namespace velkor;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string makeText(size_t n, char tag) {
    std::string s;
    s.reserve(n);
    const std::string line = "clipboard benchmark line, ünïcödé, 0123456789 abcdefghijklmnopqrstuvwxyz\n";
    while (s.size() < n) s += line;
    s.resize(n);
    s[0] = tag;
    return s;
}

}  // namespace

int main() {
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "no DISPLAY: run under scripts/with-test-env\n");
        return 2;
    }
    auto a = openClipboardBackend({});
    auto b = openClipboardBackend({});
    if (!a.ok() || !b.ok()) {
        std::fprintf(stderr, "cannot open the clipboard\n");
        return 1;
    }
    const size_t size = 10 * 1024 * 1024;
    const int runs = 5;
    std::vector<double> ownOwn, ownXclip, xclipOwn;
    bool ok = true;

    for (int i = 0; i < runs; ++i) {
        std::string text = makeText(size, char('A' + i));
        auto t0 = Clock::now();
        if (!(*a)->setText(text).ok()) return 1;
        clipboardState s = (*b)->read();
        ownOwn.push_back(ms(Clock::now() - t0));
        ok = ok && s.Text == text;
    }

    for (int i = 0; i < runs; ++i) {
        std::string text = makeText(size, char('a' + i));
        auto t0 = Clock::now();
        if (!(*a)->setText(text).ok()) return 1;
        auto r = runAndCapture({"xclip", "-selection", "clipboard", "-o"}, std::chrono::seconds(60), false);
        ownXclip.push_back(ms(Clock::now() - t0));
        ok = ok && r.ok() && r->output == text;
    }

    for (int i = 0; i < runs; ++i) {
        std::string text = makeText(size, char('0' + i));
        ProcessOptions o;
        o.pipeStdin = true;
        o.pipeStdout = true;
        o.stderrToStdout = true;
        auto t0 = Clock::now();
        auto child = ChildProcess::start({"xclip", "-selection", "clipboard", "-i", "-quiet"}, o);
        if (!child.ok()) return 1;
        (void)child->writeStdin({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
        child->closeStdin();
        clipboardState s;
        for (int k = 0; k < 2000; ++k) {
            s = (*a)->read();
            if (s.Text.size() == text.size() && s.Text[0] == text[0]) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        xclipOwn.push_back(ms(Clock::now() - t0));
        ok = ok && s.Text == text;
        child->stop(std::chrono::milliseconds(500));
    }

    std::printf("clipboard round trip, %zu bytes of text, median of %d runs\n", size, runs);
    std::printf("  own -> own    : %8.1f ms\n", median(ownOwn));
    std::printf("  own -> xclip  : %8.1f ms\n", median(ownXclip));
    std::printf("  xclip -> own  : %8.1f ms\n", median(xclipOwn));
    std::printf("  content checked: %s\n", ok ? "identical" : "MISMATCH");
    return ok ? 0 : 1;
}
