/*
 * Holds one session's signals in ascending id order, keeping running byte totals and per-signal
 * escaped sizes. It wakes the registered long-poll waiters whenever a signal is added or the
 * mailbox closes. Each waiter registers through an RAII handle that stores its list iterator, so
 * removing it needs no search.
 */
#include "mailbox.h"

#include <algorithm>

#include "signal_page.h"

namespace velkor::broker {

Mailbox::Waiter::Waiter(Mailbox& box, std::function<void()> wake)
    : box_(box), it_(box.waiters_.insert(box.waiters_.end(), std::move(wake))) {}

Mailbox::Waiter::~Waiter() { box_.waiters_.erase(it_); }

Mailbox::Mailbox(std::vector<Signal> initial) : signals_(std::move(initial)) {
    for (const auto& s : signals_) {
        bytes_ += s.payload.size() + s.type.size();
        // Each escaped size is computed once here, so pages can size their bodies without
        // rescanning the payloads.
        escapedSizes_.push_back(jsonEscapedSize(s.payload));
    }
}

size_t Mailbox::indexAfter(int64_t after) const {
    // The binary search depends on ascending ids. For example, with ids 3, 5, 9, after=5 gives
    // index 2, after=0 gives 0, and after=9 gives 3.
    auto first = std::upper_bound(signals_.begin(), signals_.end(), after,
                                  [](int64_t id, const Signal& s) { return id < s.id; });
    return static_cast<size_t>(first - signals_.begin());
}

std::vector<Signal> Mailbox::after(int64_t after, size_t limit) const {
    auto first = signals_.begin() + static_cast<std::ptrdiff_t>(indexAfter(after));
    auto n = std::min(limit, static_cast<size_t>(signals_.end() - first));
    return std::vector<Signal>(first, first + static_cast<std::ptrdiff_t>(n));
}

void Mailbox::add(Signal s) {
    bytes_ += s.payload.size() + s.type.size();
    escapedSizes_.push_back(jsonEscapedSize(s.payload));
    signals_.push_back(std::move(s));
    wakeAll();
}

bool Mailbox::addNewer(Signal s) {
    // A duplicate or older id is refused, which keeps ids strictly ascending; an empty mailbox
    // accepts any id.
    if (!signals_.empty() && s.id <= signals_.back().id) return false;
    add(std::move(s));
    return true;
}

void Mailbox::close() {
    closed_ = true;
    wakeAll();
}

void Mailbox::wakeAll() {
    // A wake function only cancels a timer; the waiting coroutine resumes later, so the list
    // does not change while it is walked.
    for (auto& wake : waiters_) wake();
}

}  // namespace velkor::broker
