/*
 * Runs the CLIPBOARD backend on a dedicated thread that makes every X call. Public methods wrap
 * their work in a Command, queue it under qmu_, wake the thread through an eventfd and wait on a
 * per-call slot with a timeout. Each loop pass drains X events, runs queued commands, drops stale
 * INCR transfers and polls the X socket and the eventfd. Events drive the state: XFIXES owner
 * changes bump seq_, SelectionRequest is served, SelectionClear drops our offer, and
 * PropertyDelete on a requestor advances its INCR transfer. When the loop ends, alive_ goes false
 * and queued commands run with false so their callers get the fallback.
 */
#include "platform/linux/x11/x11_headers.h"
// (X headers first: see x11_headers.h)
#include "platform/clipboard_backend.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>

#include "core/strings.h"
#include "platform/linux/xclipboard/clip_formats.h"
#include "platform/linux/xclipboard/x_clipboard_impl.h"
#include "platform/linux/x11/x_error_trap.h"

namespace velkor {
namespace x11 {
namespace {

// Bounds how long read waits for the thread's answer.
constexpr auto kReadTimeout = std::chrono::seconds(15);
// Bounds how long setText, setFiles and clear wait; they pass an empty stop token, so only this
// ends their wait.
constexpr auto kWriteTimeout = std::chrono::seconds(5);

}  // namespace

// owner_ is declared before d_, so d_ is taken from an already moved-in handle.
XClipboard::XClipboard(displayPtr d, LogSink log) : owner_(std::move(d)), d_(owner_.get()), log_(std::move(log)) {
    auto atom = [&](const char* n) { return XInternAtom(d_, n, False); };
    a_.clipboard = atom("CLIPBOARD");
    a_.targets = atom("TARGETS");
    a_.timestamp = atom("TIMESTAMP");
    a_.multiple = atom("MULTIPLE");
    a_.incr = atom("INCR");
    a_.utf8 = atom("UTF8_STRING");
    a_.text = atom("TEXT");
    a_.textPlainUtf8 = atom("text/plain;charset=utf-8");
    a_.textPlain = atom("text/plain");
    a_.uriList = atom("text/uri-list");
    a_.gnomeFiles = atom("x-special/gnome-copied-files");
    a_.prop = atom("VELKOR_SELECTION");
    a_.timeProp = atom("VELKOR_TIME");

    Window root = DefaultRootWindow(d_);
    win_ = XCreateSimpleWindow(d_, root, -10, -10, 1, 1, 0, 0, 0);  // never mapped
    // PropertyNotify on our window is needed by serverTime and for conversions delivered to us.
    XSelectInput(d_, win_, PropertyChangeMask);

    int errBase = 0;
    xfixes_ = XFixesQueryExtension(d_, &xfixesEventBase_, &errBase);
    if (xfixes_) {
        // Owner changes by any client, including our own, come back as XFIXES events on the root
        // window.
        XFixesSelectSelectionInput(d_, root, a_.clipboard,
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
    } else {
        logLine(log_, "clipboard: the X server has no XFIXES extension, changes are found by content");
    }

    // The sizes are in 4-byte units. Example: no extended size and 65535 units gives 262140 - 1024
    // = 261116 bytes, under the 262144 cap; the 1024 leaves room for the request header.
    long maxReq = XExtendedMaxRequestSize(d_);
    if (maxReq == 0) maxReq = XMaxRequestSize(d_);
    chunk_ = std::min<size_t>(size_t(maxReq) * 4 - 1024, 256 * 1024);
    // Setup requests are processed before the thread starts using the connection.
    XSync(d_, False);

    // Several wake-ups before the thread reads the counter collapse into one readable event.
    wakeFd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // Started last, once every member the thread reads is set.
    thread_ = std::jthread([this](std::stop_token st) { run(st); });
}

// Stop, wake and join first; then no other thread touches the connection while leftovers are
// answered and the window destroyed.
XClipboard::~XClipboard() {
    thread_.request_stop();
    if (wakeFd_.valid()) {
        uint64_t one = 1;
        (void)!::write(wakeFd_.get(), &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
    std::deque<Command> left;
    {
        std::lock_guard lk(qmu_);
        left.swap(queue_);
    }
    // Commands still queued get false, so each waiting call returns its fallback.
    for (auto& c : left) c(false);
    if (!connectionLost(d_)) XDestroyWindow(d_, win_);
}

void XClipboard::post(Command c) {
    {
        std::lock_guard lk(qmu_);
        queue_.push_back(std::move(c));
    }
    uint64_t one = 1;
    (void)!::write(wakeFd_.get(), &one, sizeof one);
}

// Returns fallback at once if the thread has stopped. Otherwise it runs fn on the clipboard thread
// and returns its value, or fallback on an exception, a timeout or a stop request.
template <class T>
T XClipboard::call(std::function<T()> fn, T fallback, std::stop_token stop, std::chrono::milliseconds timeout) {
    struct Slot {
        std::mutex mu;
        std::condition_variable_any cv;
        std::optional<T> value;
    };
    if (!alive_) return fallback;
    // Shared so that a command finishing after the caller gave up still writes to live memory.
    auto slot = std::make_shared<Slot>();
    post([slot, fn = std::move(fn), fallback](bool runIt) {
        std::optional<T> v;
        if (runIt) {
            try {
                v = fn();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "x clipboard: request failed: %s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "x clipboard: request failed\n");
            }
        }
        // Covers a command that was not run and a function that threw.
        if (!v) v = fallback;
        {
            std::lock_guard lk(slot->mu);
            slot->value = std::move(v);
        }
        slot->cv.notify_all();
    });
    std::unique_lock lk(slot->mu);
    // Wakes on a value, on the timeout or on a stop request for this token.
    slot->cv.wait_for(lk, stop, timeout, [&] { return slot->value.has_value(); });
    if (!slot->value) return fallback;
    return std::move(*slot->value);
}

clipboardState XClipboard::read(std::stop_token stop) {
    clipboardState failed;
    // A failed read still reports the current sequence number.
    failed.Seq = seq_.load();
    failed.Error = alive_ ? "clipboard read timed out" : "clipboard unavailable: X connection lost";
    return call<clipboardState>([this] { return readNow(); }, failed, stop, kReadTimeout);
}

Status XClipboard::setText(std::string_view text) {
    std::string t(text);
    return call<Status>(
        [this, t]() -> Status {
            Offer o;
            // Targets share one string each instead of one copy per target.
            auto utf8 = std::make_shared<const std::string>(t);
            auto latin1 = std::make_shared<const std::string>(utf8ToLatin1(t));
            o.items[a_.utf8] = {a_.utf8, utf8};
            o.items[a_.textPlainUtf8] = {a_.textPlainUtf8, utf8};
            // TEXT is answered with UTF8_STRING data and type.
            o.items[a_.text] = {a_.utf8, utf8};
            o.items[XA_STRING] = {XA_STRING, latin1};
            o.items[a_.textPlain] = {a_.textPlain, latin1};
            // Empty text leaves the offer's content at its default.
            if (!t.empty()) {
                o.content.Kind = "text";
                o.content.Text = t;
            }
            return own(std::move(o));
        },
        Status(Error("clipboard write timed out")), {}, kWriteTimeout);
}

Status XClipboard::setFiles(const std::vector<std::string>& paths) {
    return call<Status>(
        [this, paths]() -> Status {
            Offer o;
            // Text-only readers get the paths joined by newlines.
            std::string plain = join(paths, "\n");
            auto utf8 = std::make_shared<const std::string>(plain);
            auto latin1 = std::make_shared<const std::string>(utf8ToLatin1(plain));
            o.items[a_.uriList] = {a_.uriList, std::make_shared<const std::string>(encodeUriList(paths))};
            o.items[a_.gnomeFiles] = {a_.gnomeFiles,
                                      std::make_shared<const std::string>(encodeGnomeCopiedFiles(paths))};
            o.items[a_.utf8] = {a_.utf8, utf8};
            o.items[a_.textPlainUtf8] = {a_.textPlainUtf8, utf8};
            o.items[a_.text] = {a_.utf8, utf8};
            o.items[XA_STRING] = {XA_STRING, latin1};
            o.content.Kind = "files";
            o.content.Files = paths;
            return own(std::move(o));
        },
        Status(Error("clipboard write timed out")), {}, kWriteTimeout);
}

Status XClipboard::clear() {
    return call<Status>([this] { return disown(); }, Status(Error("clipboard write timed out")), {}, kWriteTimeout);
}

void XClipboard::run(std::stop_token st) {
    while (!st.stop_requested() && !connectionLost(d_)) {
        drainEvents();
        for (;;) {
            Command c;
            {
                std::lock_guard lk(qmu_);
                if (queue_.empty()) break;
                c = std::move(queue_.front());
                queue_.pop_front();
            }
            // A command runs only while the thread is live; otherwise it answers with its
            // fallback.
            c(!st.stop_requested() && !connectionLost(d_));
        }
        expireOutgoing();
        XFlush(d_);
        pollfd fds[2] = {{ConnectionNumber(d_), POLLIN, 0}, {wakeFd_.get(), POLLIN, 0}};
        // Polls only when Xlib has no queued events, since events already buffered by Xlib would
        // not make the socket readable; 500 ms keeps the stop and connection checks repeating.
        if (XPending(d_) == 0) ::poll(fds, 2, 500);
        // Reading resets the eventfd counter so the next poll can block.
        if (fds[1].revents & POLLIN) {
            uint64_t v;
            (void)!::read(wakeFd_.get(), &v, sizeof v);
        }
    }
    if (connectionLost(d_)) logLine(log_, "clipboard: lost the X connection");
    // From here call returns its fallback without queueing.
    alive_ = false;
    std::deque<Command> left;
    {
        std::lock_guard lk(qmu_);
        left.swap(queue_);
    }
    for (auto& c : left) c(false);
}

void XClipboard::drainEvents() {
    while (!connectionLost(d_) && XPending(d_) > 0) {
        XEvent e;
        XNextEvent(d_, &e);
        handleEvent(e);
    }
}

void XClipboard::syncAndDrain() {
    XSync(d_, False);
    drainEvents();
}

// Only the clipboard thread writes seq_. The sequence wraps past 0: 0xFFFFFFFF + 1 gives 1.
void XClipboard::bumpSequence() {
    uint32_t next = seq_.load() + 1;
    if (next == 0) next = 1;
    seq_.store(next);
}

void XClipboard::handleEvent(XEvent& e) {
    // XFIXES event codes are offsets from the base learned at startup.
    if (xfixes_ && e.type == xfixesEventBase_ + XFixesSelectionNotify) {
        auto* f = reinterpret_cast<XFixesSelectionNotifyEvent*>(&e);
        if (f->selection == a_.clipboard) bumpSequence();
        return;
    }
    switch (e.type) {
        case SelectionRequest:
            serve(e.xselectionrequest);
            break;
        case SelectionClear:
            // Another client took the selection, so we no longer serve anything.
            if (e.xselectionclear.selection == a_.clipboard) owned_.reset();
            break;
        case PropertyNotify:
            // A deletion on a requestor's window means it took the last INCR chunk; our own
            // window's properties carry data for reads.
            if (e.xproperty.window != win_ && e.xproperty.state == PropertyDelete) {
                continueOutgoing(e.xproperty.window, e.xproperty.atom);
            }
            break;
        default:
            break;
    }
}

// Waits for the first event that match accepts, handling every other event normally so that
// serving continues. Returns false on a lost connection, a stop request or the deadline, polling
// in slices of at most 50 ms.
bool XClipboard::waitEvent(const std::function<bool(const XEvent&)>& match, std::chrono::milliseconds timeout,
                           XEvent& out) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        while (!connectionLost(d_) && XPending(d_) > 0) {
            XNextEvent(d_, &out);
            if (match(out)) return true;
            handleEvent(out);
        }
        if (connectionLost(d_) || thread_.get_stop_token().stop_requested()) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{ConnectionNumber(d_), POLLIN, 0};
        ::poll(&fd, 1, int(std::min<long>(left.count(), 50)));
    }
}

}  // namespace x11

// Without XFIXES the sequence number advances when a reading finds different content (logged once).
Result<std::shared_ptr<ClipboardBackend>> openClipboardBackend(LogSink log, const std::string& displayName) {
    // An empty name becomes nullptr, which opens $DISPLAY.
    auto d = x11::openDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!d) return Error("open clipboard", d.error());
    return std::shared_ptr<ClipboardBackend>(std::make_shared<x11::XClipboard>(std::move(*d), std::move(log)));
}

}  // namespace velkor
