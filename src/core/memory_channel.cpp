#include "core/memory_channel.h"

#include <condition_variable>
#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>

#include "core/task_group.h"

namespace velkor {
namespace {

struct Event {
    bool open = false;  // an onOpen notification instead of a message
    ChannelMessage msg;
};

// State shared by both ends; index = side.
struct Link {
    std::string label;
    std::mutex mu;
    std::condition_variable_any cv[2];
    std::deque<Event> inbox[2];
    size_t buffered[2] = {0, 0};  // bytes sent by side i, not yet delivered to the other side
    bool closed = false;
    std::function<void()> onOpen[2], onClose[2];
    std::function<void(const ChannelMessage&)> onMessage[2];
};

class MemoryEnd final : public MessageChannel {
public:
    MemoryEnd(std::shared_ptr<Link> link, int side) : link_(std::move(link)), side_(side) {
        // The thread holds the link and its side itself: when a callback drops the last
        // reference to this end, the destructor runs on this thread and the loop goes on after
        // the end is gone (it then delivers the close).
        thread_ = std::jthread([link = link_, side](std::stop_token st) { deliver(*link, side, st); });
    }
    ~MemoryEnd() override {
        close();
        if (thread_.get_id() == std::this_thread::get_id()) {
            reapOwnThread(std::move(thread_));  // the last reference went away inside one of our own callbacks
        } else {
            thread_.request_stop();
            thread_.join();
        }
    }

    std::string label() const override { return link_->label; }
    bool isOpen() const override {
        std::lock_guard lk(link_->mu);
        return !link_->closed;
    }
    Status sendText(std::string_view text) override { return send(false, std::string(text)); }
    Status sendBinary(std::span<const uint8_t> data) override {
        return send(true, std::string(reinterpret_cast<const char*>(data.data()), data.size()));
    }
    size_t bufferedAmount() const override {
        std::lock_guard lk(link_->mu);
        return link_->buffered[side_];
    }
    void close() override {
        {
            std::lock_guard lk(link_->mu);
            if (link_->closed) return;
            link_->closed = true;
            link_->inbox[0].clear();
            link_->inbox[1].clear();
            link_->buffered[0] = link_->buffered[1] = 0;
        }
        link_->cv[0].notify_all();
        link_->cv[1].notify_all();
    }
    void onOpen(std::function<void()> cb) override {
        std::lock_guard lk(link_->mu);
        link_->onOpen[side_] = std::move(cb);
        if (!link_->closed) link_->inbox[side_].push_back(Event{true, {}});
        link_->cv[side_].notify_all();
    }
    void onClose(std::function<void()> cb) override {
        std::lock_guard lk(link_->mu);
        link_->onClose[side_] = std::move(cb);
    }
    void onMessage(std::function<void(const ChannelMessage&)> cb) override {
        std::lock_guard lk(link_->mu);
        link_->onMessage[side_] = std::move(cb);
    }

private:
    Status send(bool binary, std::string data) {
        std::lock_guard lk(link_->mu);
        if (link_->closed) return Error("send on " + link_->label + ": channel closed");
        link_->buffered[side_] += data.size();
        link_->inbox[1 - side_].push_back(Event{false, ChannelMessage{binary, std::move(data)}});
        link_->cv[1 - side_].notify_all();
        return {};
    }

    static void deliver(Link& l, int side, std::stop_token st) {
        std::unique_lock lk(l.mu);
        for (;;) {
            l.cv[side].wait(lk, st, [&] { return !l.inbox[side].empty() || l.closed; });
            if (!l.inbox[side].empty()) {
                Event ev = std::move(l.inbox[side].front());
                l.inbox[side].pop_front();
                // A callback's copy may hold the last reference to this end: it is released
                // outside the lock, since the end's destructor takes it.
                if (ev.open) {
                    auto cb = l.onOpen[side];
                    lk.unlock();
                    if (cb) cb();
                    cb = nullptr;
                    lk.lock();
                } else {
                    auto cb = l.onMessage[side];
                    lk.unlock();
                    if (cb) cb(ev.msg);
                    cb = nullptr;
                    lk.lock();
                    size_t& b = l.buffered[1 - side];
                    b -= std::min(b, ev.msg.data.size());
                }
                continue;
            }
            if (l.closed) {
                auto cb = std::move(l.onClose[side]);
                auto onMessage = std::move(l.onMessage[side]);
                auto onOpen = std::move(l.onOpen[side]);
                l.onClose[side] = nullptr;
                l.onMessage[side] = nullptr;
                l.onOpen[side] = nullptr;
                lk.unlock();
                if (cb) cb();
                return;  // the callbacks go here, outside the lock
            }
            if (st.stop_requested()) return;
        }
    }

    std::shared_ptr<Link> link_;
    int side_;
    std::jthread thread_;
};

}  // namespace

std::pair<MessageChannelPtr, MessageChannelPtr> makeMemoryChannelPair(std::string label) {
    auto link = std::make_shared<Link>();
    link->label = std::move(label);
    return {std::make_shared<MemoryEnd>(link, 0), std::make_shared<MemoryEnd>(link, 1)};
}

}  // namespace velkor
