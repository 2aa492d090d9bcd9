#pragma once
// Storage calls off the service thread. Each worker thread owns one store connection and takes
// calls from one queue in the order they came; the coroutine that asked resumes on the service
// thread with the answer. A slow database then holds up only the requests that wait for it:
// heartbeats, pending lists and long polls answered from memory go on meanwhile.
//
// Lifecycle: construct with the stores (the first one is what the broker loaded its state from);
// now() runs a call on the first store at once, and only while no worker runs (start-up, and
// after stop()). start() starts one worker per store; call() queues calls. stop()
// lets each worker finish the call it is running (a statement is bounded by the database's
// statement timeout) and joins them; calls still queued are dropped, and their coroutines with
// them, when the service thread's io_context goes.
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "asio.h"
#include "store.h"

namespace velkor::broker {

class DbPool {
public:
    DbPool(std::vector<std::unique_ptr<Store>> stores, asio::any_io_executor home);
    ~DbPool();
    DbPool(const DbPool&) = delete;
    DbPool& operator=(const DbPool&) = delete;

    void start();
    void stop();
    size_t connections() const { return stores_.size(); }

    // Runs `f(store)` on the first store in this thread (no worker may be running).
    template <class F>
    auto now(F&& f) {
        return f(*stores_.front());
    }

    // Runs a copy of `f(store)` on a worker and answers its result on the service thread. The
    // copy owns what it needs: it runs after the caller has moved on.
    //
    // Callers pass a named function object, and only pointers travel through the initiation:
    // GCC 12 may destroy an object with a destructor that is a temporary of a co_await
    // expression twice (seen as a double free of a captured string).
    template <class F>
    auto call(const F& f) -> awaitable<std::invoke_result_t<const F&, Store&>> {
        using R = std::invoke_result_t<const F&, Store&>;
        auto* job = new CallJob<F, R>(f, home_);
        return asio::async_initiate<decltype(use_awaitable), void(R)>(
            [this, job](auto handler) {
                auto shared = std::make_shared<decltype(handler)>(std::move(handler));
                job->handler = [shared](R r) { (*shared)(std::move(r)); };
                enqueue(std::unique_ptr<Job>(job));
            },
            use_awaitable);
    }

private:
    struct Job {
        virtual ~Job() = default;
        virtual void run(Store& store) = 0;
    };

    template <class F, class R>
    struct CallJob final : Job {
        CallJob(const F& f, const asio::any_io_executor& home)
            : fn(f),
              // Keeps the service thread's io_context running until the answer is back.
              work(asio::prefer(home, asio::execution::outstanding_work.tracked)) {}
        void run(Store& store) override {
            std::optional<R> result;
            try {
                result.emplace(fn(store));
            } catch (const std::exception& e) {
                result.emplace(Error(std::string("storage call: ") + e.what()));
            }
            asio::post(work, [h = std::move(handler), r = std::move(*result), w = work]() mutable {
                h(std::move(r));
            });
        }
        F fn;
        asio::any_io_executor work;
        // The awaiting coroutine's completion, set by the initiation (it resumes the coroutine
        // through the coroutine's own executor, the service thread's).
        std::function<void(R)> handler;
    };

    void enqueue(std::unique_ptr<Job> job);
    void work(Store& store);

    std::vector<std::unique_ptr<Store>> stores_;
    asio::any_io_executor home_;
    std::mutex mu_;
    std::condition_variable wake_;
    std::deque<std::unique_ptr<Job>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace velkor::broker
