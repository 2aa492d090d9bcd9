#pragma once
// The X11 CLIPBOARD selection as a ClipboardBackend; internals shared by its source files.
//
// A thread of its own with its own X connection and an unmapped window: it reads other owners'
// content (text/uri-list and x-special/gnome-copied-files for files, UTF8_STRING, text/plain,
// STRING and TEXT for text, INCR for large data), owns the selection for our writes (serving
// TARGETS, TIMESTAMP, the text types and the file-list types, INCR for large data) and counts
// owner changes reported by XFIXES as the clipboard's sequence number.
#include "platform/linux/x11/x11_headers.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/unique_fd.h"
#include "platform/linux/x11/x11_handles.h"
#include "platform/clipboard_backend.h"

namespace velkor::x11 {

struct Atoms {
    Atom clipboard, targets, timestamp, multiple, incr, utf8, text, textPlainUtf8, textPlain, uriList, gnomeFiles;
    Atom prop;      // where conversions for us are delivered
    Atom timeProp;  // touched to learn the server time
};

// What we serve while we own CLIPBOARD: for each target, the property type and the bytes.
struct Offer {
    struct Item {
        Atom type;
        std::shared_ptr<const std::string> bytes;
    };
    std::map<Atom, Item> items;
    clipboardState content;  // what a reading of our own clipboard answers (Seq filled in later)
    Time time = CurrentTime;
};

// An INCR transfer to a requestor, one chunk per deletion of its property.
struct Outgoing {
    Window requestor;
    Atom property;
    Atom type;
    std::shared_ptr<const std::string> bytes;
    size_t offset = 0;
    bool finished = false;  // the zero-length end marker was written
    std::chrono::steady_clock::time_point lastActivity;
};

// A property read back from our window.
struct Property {
    Atom type = None;
    int format = 0;
    std::string bytes;         // format 8 (and 16) data
    std::vector<long> items;   // format 32 data
};

enum class Conversion { Ok, Refused, Timeout };

class XClipboard final : public ClipboardBackend {
public:
    XClipboard(displayPtr d, LogSink log);
    ~XClipboard() override;

    clipboardState read(std::stop_token stop) override;
    uint32_t sequence() override { return seq_.load(); }
    Status setText(std::string_view text) override;
    Status setFiles(const std::vector<std::string>& paths) override;
    Status clear() override;

private:
    using Command = std::function<void(bool run)>;

    template <class T>
    T call(std::function<T()> fn, T fallback, std::stop_token stop, std::chrono::milliseconds timeout);
    void post(Command c);

    // Clipboard thread.
    void run(std::stop_token st);
    void drainEvents();
    void syncAndDrain();
    void handleEvent(XEvent& e);
    bool waitEvent(const std::function<bool(const XEvent&)>& match, std::chrono::milliseconds timeout, XEvent& out);
    void bumpSequence();

    // Reading (x_clipboard_read.cpp).
    clipboardState readNow();
    std::pair<Conversion, Property> convert(Atom target);
    Property takeProperty();

    // Owning (x_clipboard_own.cpp).
    Status own(Offer offer);
    Status disown();
    Time serverTime();
    void serve(const XSelectionRequestEvent& r);
    void continueOutgoing(Window w, Atom property);
    void expireOutgoing();

    displayPtr owner_;  // closed after everything below
    Display* const d_;
    Window win_ = 0;
    Atoms a_{};
    LogSink log_;
    bool xfixes_ = false;
    int xfixesEventBase_ = 0;
    size_t chunk_ = 0;
    UniqueFd wakeFd_;

    std::atomic<uint32_t> seq_{1};
    std::optional<Offer> owned_;
    std::vector<Outgoing> outgoing_;
    uint64_t lastReadHash_ = 0;  // without XFIXES: content seen by the last reading

    std::mutex qmu_;
    std::deque<Command> queue_;
    std::atomic<bool> alive_{true};
    std::jthread thread_;
};

}  // namespace velkor::x11
