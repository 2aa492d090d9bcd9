#pragma once
// One session's signals, kept in memory while the session is open, with the long polls waiting
// for them. Used only from the broker's service thread.
//
// Lifecycle: open -> (add ...) -> close(). A long poll registers a Waiter, which add() and
// close() wake; the Waiter unregisters itself when it goes out of scope.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <vector>

#include "model.h"

namespace velkor::broker {

class Mailbox {
public:
    class Waiter {
    public:
        Waiter(Mailbox& box, std::function<void()> wake);
        ~Waiter();
        Waiter(const Waiter&) = delete;
        Waiter& operator=(const Waiter&) = delete;

    private:
        Mailbox& box_;
        std::list<std::function<void()>>::iterator it_;
    };

    explicit Mailbox(std::vector<Signal> initial = {});

    // Signals with an id above `after`, oldest first, at most `limit`.
    std::vector<Signal> after(int64_t after, size_t limit) const;
    // The index of the first signal with an id above `after` (count() when there is none).
    size_t indexAfter(int64_t after) const;
    // Signals keep their index for the mailbox's life; the reference holds until the next add().
    const Signal& at(size_t index) const { return signals_[index]; }
    // The length of the payload as a JSON string body (escaped), counted once when added.
    size_t escapedPayloadSize(size_t index) const { return escapedSizes_[index]; }
    void add(Signal s);
    // add() when `s` is newer than the last signal held; answers whether it was added.
    bool addNewer(Signal s);
    // Wakes every waiter; later polls see closed().
    void close();
    bool closed() const { return closed_; }

    size_t count() const { return signals_.size(); }
    size_t bytes() const { return bytes_; }
    size_t waiters() const { return waiters_.size(); }

private:
    void wakeAll();

    std::vector<Signal> signals_;  // ascending id
    std::vector<size_t> escapedSizes_;  // one per signal
    size_t bytes_ = 0;
    bool closed_ = false;
    std::list<std::function<void()>> waiters_;
};

}  // namespace velkor::broker
