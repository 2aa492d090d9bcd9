#pragma once
// Runs a blocking call on another thread and resumes the awaiting coroutine on its own
// executor with the result, e.g. connecting to a database without stalling the service thread.
#include <memory>
#include <type_traits>
#include <utility>

#include "asio.h"

namespace velkor::broker {

// Callers pass a named function object (a copy runs), for the reason given at DbPool::call.
template <class F>
auto offload(asio::thread_pool& pool, const asio::any_io_executor& home, const F& f)
    -> awaitable<std::invoke_result_t<const F&>> {
    using R = std::invoke_result_t<const F&>;
    auto* fn = new F(f);
    auto* ex = &home;
    return asio::async_initiate<decltype(use_awaitable), void(R)>(
        [&pool, fn, ex](auto handler) {
            std::unique_ptr<F> owned(fn);
            // Keeps the home io_context running until the answer is back.
            auto work = asio::prefer(*ex, asio::execution::outstanding_work.tracked);
            auto h = std::make_shared<decltype(handler)>(std::move(handler));
            asio::post(pool, [h, f = std::move(*owned), work]() {
                R result = f();
                asio::post(work, [h, r = std::make_shared<R>(std::move(result))] { (*h)(std::move(*r)); });
            });
        },
        use_awaitable);
}

}  // namespace velkor::broker
