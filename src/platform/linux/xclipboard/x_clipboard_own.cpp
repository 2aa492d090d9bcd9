// Owning CLIPBOARD: taking the selection for our own content and serving it to requestors.
#include "platform/linux/x11/x11_headers.h"
// (X headers first: see x11_headers.h)

#include <algorithm>

#include "platform/linux/xclipboard/x_clipboard_impl.h"
#include "platform/linux/x11/x_error_trap.h"

namespace velkor::x11 {
namespace {

// How long serverTime waits for its PropertyNotify, and how long an INCR transfer may go without a
// deletion.
constexpr auto kTimeWait = std::chrono::milliseconds(1000);
constexpr auto kOutgoingIdle = std::chrono::seconds(10);

}  // namespace

// A real server timestamp for XSetSelectionOwner: a zero-length append to our own window comes
// back as a PropertyNotify carrying the server's time.
Time XClipboard::serverTime() {
    // A zero-length append changes no data, but the server still sends a PropertyNotify.
    unsigned char none = 0;
    XChangeProperty(d_, win_, a_.timeProp, XA_STRING, 8, PropModeAppend, &none, 0);
    XFlush(d_);
    XEvent e;
    bool got = waitEvent(
        [&](const XEvent& ev) {
            return ev.type == PropertyNotify && ev.xproperty.window == win_ && ev.xproperty.atom == a_.timeProp;
        },
        kTimeWait, e);
    // Without an event within kTimeWait, the timestamp becomes CurrentTime.
    return got ? e.xproperty.time : CurrentTime;
}

Status XClipboard::own(Offer offer) {
    if (connectionLost(d_)) return Error("clipboard: X connection lost");
    // The owner time is kept in the offer; serve refuses requests stamped earlier.
    Time t = serverTime();
    XSetSelectionOwner(d_, a_.clipboard, win_, t);
    // XSetSelectionOwner gives no error when it fails, so a round trip checks that we are now the
    // owner.
    if (XGetSelectionOwner(d_, a_.clipboard) != win_) return Error("clipboard: could not take the selection");
    offer.time = t;
    owned_ = std::move(offer);
    // Without XFIXES our own change is never reported, so it is counted here.
    if (!xfixes_) bumpSequence();
    syncAndDrain();  // our own owner change comes back from XFIXES and is counted like any other
    return {};
}

Status XClipboard::disown() {
    if (connectionLost(d_)) return Error("clipboard: X connection lost");
    Time t = serverTime();
    XSetSelectionOwner(d_, a_.clipboard, None, t);
    owned_.reset();
    if (!xfixes_) bumpSequence();
    syncAndDrain();
    return {};
}

void XClipboard::serve(const XSelectionRequestEvent& r) {
    XSelectionEvent ev{};
    ev.type = SelectionNotify;
    ev.display = d_;
    ev.requestor = r.requestor;
    ev.selection = r.selection;
    ev.target = r.target;
    ev.time = r.time;
    ev.property = None;
    Atom prop = r.property == None ? r.target : r.property;  // obsolete requestors name no property

    // Only requests for CLIPBOARD addressed to our window, stamped no earlier than our ownership,
    // get data while an offer is held; any other request is answered with property None.
    bool ours = owned_ && r.selection == a_.clipboard && r.owner == win_ &&
                (r.time == CurrentTime || r.time >= owned_->time);
    if (ours && r.target == a_.targets) {
        // TARGETS lists TARGETS, TIMESTAMP and every target in the offer.
        std::vector<long> list = {long(a_.targets), long(a_.timestamp)};
        for (const auto& [target, item] : owned_->items) list.push_back(long(target));
        XChangeProperty(d_, r.requestor, prop, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
        ev.property = prop;
    } else if (ours && r.target == a_.timestamp) {
        long t = long(owned_->time);
        XChangeProperty(d_, r.requestor, prop, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&t), 1);
        ev.property = prop;
    } else if (ours) {
        auto it = owned_->items.find(r.target);
        if (it != owned_->items.end()) {
            const auto& item = it->second;
            // Data up to chunk_ bytes goes out in a single property.
            if (item.bytes->size() <= chunk_) {
                XChangeProperty(d_, r.requestor, prop, item.type, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(item.bytes->data()), int(item.bytes->size()));
            } else {
                // Large data: announce the size, then one chunk per deletion of the property.
                XSelectInput(d_, r.requestor, PropertyChangeMask);
                // The INCR property holds the total size. Example with chunk_ 261116 and 600000
                // bytes: chunks of 261116, 261116 and 77768 bytes, then a zero-length end marker.
                long size = long(item.bytes->size());
                XChangeProperty(d_, r.requestor, prop, a_.incr, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&size), 1);
                outgoing_.push_back(
                    Outgoing{r.requestor, prop, item.type, item.bytes, 0, false, std::chrono::steady_clock::now()});
            }
            ev.property = prop;
        }
    }
    // A SelectionNotify is sent for every request; property None tells the requestor the
    // conversion was refused.
    XSendEvent(d_, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&ev));
    XFlush(d_);
}

void XClipboard::continueOutgoing(Window w, Atom property) {
    auto it = std::find_if(outgoing_.begin(), outgoing_.end(),
                           [&](const Outgoing& o) { return o.requestor == w && o.property == property; });
    if (it == outgoing_.end()) return;
    Outgoing& o = *it;
    if (o.finished) {
        // The requestor took the end marker.
    } else {
        // Becomes 0 once the offset reaches the end, which writes the zero-length end marker.
        size_t n = std::min(chunk_, o.bytes->size() - o.offset);
        XChangeProperty(d_, o.requestor, o.property, o.type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(o.bytes->data() + o.offset), int(n));
        o.offset += n;
        o.lastActivity = std::chrono::steady_clock::now();
        // The transfer stays listed until the requestor deletes the end marker; that deletion
        // reaches the finished branch above.
        if (n == 0) o.finished = true;
        XFlush(d_);
        if (!o.finished) return;
    }
    outgoing_.erase(it);
    // The requestor's window is unwatched only when no other transfer to it is pending.
    bool more = std::any_of(outgoing_.begin(), outgoing_.end(), [&](const Outgoing& x) { return x.requestor == w; });
    if (!more) XSelectInput(d_, w, NoEventMask);
    XFlush(d_);
}

// Drops transfers with no deletion for kOutgoingIdle, such as those to requestors that stopped
// reading; called once per loop pass.
void XClipboard::expireOutgoing() {
    auto now = std::chrono::steady_clock::now();
    for (size_t i = 0; i < outgoing_.size();) {
        if (now - outgoing_[i].lastActivity > kOutgoingIdle) {
            Window w = outgoing_[i].requestor;
            outgoing_.erase(outgoing_.begin() + long(i));
            bool more = std::any_of(outgoing_.begin(), outgoing_.end(), [&](const Outgoing& x) { return x.requestor == w; });
            if (!more) XSelectInput(d_, w, NoEventMask);
        } else {
            ++i;
        }
    }
}

}  // namespace velkor::x11
