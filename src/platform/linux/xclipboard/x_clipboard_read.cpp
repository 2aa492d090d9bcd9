// Reading CLIPBOARD content owned by another client.
#include "platform/linux/x11/x11_headers.h"
// (X headers first: see x11_headers.h)

#include <algorithm>
#include <climits>

#include "core/strings.h"
#include "platform/linux/xclipboard/clip_formats.h"
#include "platform/linux/xclipboard/x_clipboard_impl.h"
#include "platform/linux/x11/x_error_trap.h"

namespace velkor::x11 {
namespace {

// Each wait for an owner's answer, and each wait for an INCR chunk, gives up after this long. The
// whole-transfer limit is checked only between chunks, so one INCR read can last up to about 12
// seconds.
constexpr auto kOwnerTimeout = std::chrono::milliseconds(2000);  // per answer or INCR chunk
constexpr auto kTransferLimit = std::chrono::seconds(10);        // a whole INCR transfer

// The hash covers Kind, Text and Files only, so Seq and Error never change it.
uint64_t contentHash(const clipboardState& s) { return clipboardHash(s.Kind, s.Text, s.Files); }

}  // namespace

// Reads the whole property in one request and deletes it as it reads. The length is counted in
// 32-bit units, so LONG_MAX / 4 asks for everything. If the call fails, the answer is an empty
// Property with type None.
Property XClipboard::takeProperty() {
    Property p;
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, win_, a_.prop, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &n, &after,
                           &data) != Success) {
        return p;
    }
    p.type = type;
    p.format = format;
    if (data) {
        if (format == 32) {
            // n counts items of the format's size. On 64-bit Xlib each format-32 item is a full C
            // long, so the items are copied as longs, not as 4-byte groups.
            const long* l = reinterpret_cast<const long*>(data);  // format-32 data arrives as C longs
            p.items.assign(l, l + n);
        } else if (format == 16) {
            p.bytes.assign(reinterpret_cast<const char*>(data), n * 2);
        } else {
            p.bytes.assign(reinterpret_cast<const char*>(data), n);
        }
        XFree(data);
    }
    return p;
}

std::pair<Conversion, Property> XClipboard::convert(Atom target) {
    // Any leftover value is removed first, so the property read below holds only this owner's
    // reply.
    XDeleteProperty(d_, win_, a_.prop);
    XConvertSelection(d_, a_.clipboard, target, a_.prop, win_, CurrentTime);
    XFlush(d_);
    XEvent e;
    bool got = waitEvent(
        [&](const XEvent& ev) {
            // The match on requestor, selection and target skips late answers to earlier requests
            // that timed out for another target.
            return ev.type == SelectionNotify && ev.xselection.requestor == win_ &&
                   ev.xselection.selection == a_.clipboard && ev.xselection.target == target;
        },
        kOwnerTimeout, e);
    if (!got) return {Conversion::Timeout, {}};
    // A property of None is the owner's refusal of this target.
    if (e.xselection.property == None) return {Conversion::Refused, {}};

    Property p = takeProperty();  // deleting it tells an INCR owner to start sending
    // A reply that is not of type INCR holds the whole answer in one property.
    if (p.type != a_.incr) return {Conversion::Ok, std::move(p)};

    Property whole;
    // In INCR mode each chunk arrives as a new property value. Taking the chunk deletes it, which
    // asks the owner for the next one. A chunk of zero length ends the transfer.
    auto deadline = std::chrono::steady_clock::now() + kTransferLimit;
    for (;;) {
        if (std::chrono::steady_clock::now() > deadline) return {Conversion::Timeout, {}};
        XFlush(d_);
        bool more = waitEvent(
            [&](const XEvent& ev) {
                return ev.type == PropertyNotify && ev.xproperty.window == win_ && ev.xproperty.atom == a_.prop &&
                       ev.xproperty.state == PropertyNewValue;
            },
            kOwnerTimeout, e);
        if (!more) return {Conversion::Timeout, {}};
        Property chunk = takeProperty();
        // The type and format of the first real chunk describe the data. The announcement's type
        // was INCR, not the data's type.
        if (whole.type == None) {
            whole.type = chunk.type;
            whole.format = chunk.format;
        }
        if (chunk.bytes.empty() && chunk.items.empty()) break;  // the zero-length end marker
        whole.bytes += chunk.bytes;
        whole.items.insert(whole.items.end(), chunk.items.begin(), chunk.items.end());
    }
    return {Conversion::Ok, std::move(whole)};
}

// Our own content is answered without any X round trip. Otherwise the owner's TARGETS list is
// asked for, then the file forms, then the text forms.
clipboardState XClipboard::readNow() {
    drainEvents();
    clipboardState s;
    if (owned_) {
        s = owned_->content;
        s.Seq = seq_.load();
        return s;
    }
    s.Seq = seq_.load();
    // With no owner the answer is an empty state that carries the current Seq and no Error.
    if (XGetSelectionOwner(d_, a_.clipboard) == None) return s;

    auto [tc, tp] = convert(a_.targets);
    // Only a timeout counts as an error. If TARGETS is refused, tp stays empty, targets stays
    // empty, and offers() then accepts every form.
    if (tc == Conversion::Timeout) {
        s.Error = "clipboard owner did not answer";
        return s;
    }
    std::vector<Atom> targets;
    for (long v : tp.items) targets.push_back(Atom(v));
    // An owner that cannot list its targets is asked for each form in turn.
    auto offers = [&](Atom t) { return targets.empty() || std::find(targets.begin(), targets.end(), t) != targets.end(); };

    bool timedOut = false;
    // After one conversion times out, every later fetch is skipped. A stuck owner then costs one
    // timeout, not one per form.
    auto fetch = [&](Atom t) -> std::optional<Property> {
        if (!offers(t) || timedOut) return std::nullopt;
        auto [c, p] = convert(t);
        if (c == Conversion::Timeout) timedOut = true;
        if (c != Conversion::Ok) return std::nullopt;
        return std::move(p);
    };

    std::vector<std::string> files;
    if (auto p = fetch(a_.uriList)) files = decodeUriList(p->bytes);
    if (files.empty()) {
        // The GNOME copied-files form is tried only when the uri-list gave no files.
        if (auto p = fetch(a_.gnomeFiles)) files = decodeGnomeCopiedFiles(p->bytes);
    }
    if (!files.empty()) {
        s.Kind = "files";
        s.Files = std::move(files);
    } else {
        // The text forms are tried in order of preference. The first one that converts ends the
        // loop, even if its bytes are empty; in that case Kind stays empty.
        for (Atom t : {a_.utf8, a_.textPlainUtf8, Atom(XA_STRING), a_.text}) {
            auto p = fetch(t);
            if (!p) continue;
            // STRING data is Latin-1 and is converted; the other forms keep their bytes as they
            // arrived.
            s.Text = (p->type == XA_STRING) ? latin1ToUtf8(p->bytes) : std::move(p->bytes);
            break;
        }
        if (!s.Text.empty()) s.Kind = "text";
    }
    // A timeout is reported only when nothing was read. A state that already has content is
    // returned without an Error.
    if (timedOut && s.Kind.empty()) {
        s.Error = "clipboard owner did not answer";
        return s;
    }

    // Without XFixes, changes are found by reading. The sequence moves only when the content hash
    // differs from the last read. For example, reading the same text twice bumps it once.
    if (!xfixes_) {
        uint64_t h = contentHash(s);
        if (h != lastReadHash_) {
            lastReadHash_ = h;
            bumpSequence();
        }
        s.Seq = seq_.load();
    }
    return s;
}

}  // namespace velkor::x11
