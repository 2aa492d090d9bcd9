/*
 * Runs storage jobs on worker threads, one per store. All workers take jobs from one FIFO queue,
 * guarded by mu_ and signalled through wake_. stop sets stopping_, takes the queued jobs out,
 * wakes every worker and joins them.
 */
#include "db_pool.h"

#include "broker_state.h"

namespace velkor::broker {

DbPool::DbPool(std::vector<std::unique_ptr<Store>> stores, asio::any_io_executor home)
    : stores_(std::move(stores)), home_(std::move(home)) {}

DbPool::~DbPool() { stop(); }

void DbPool::start() {
    std::lock_guard lock(mu_);
    // Calling start again does nothing, and start does nothing after stop.
    if (!workers_.empty() || stopping_) return;
    // Each thread keeps a raw pointer to its store. stores_ outlives the workers because the
    // destructor calls stop, which joins them.
    for (auto& store : stores_) workers_.emplace_back([this, s = store.get()] { work(*s); });
}

void DbPool::stop() {
    std::deque<std::unique_ptr<Job>> dropped;
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        // The queue is swapped out under the lock, so the dropped jobs are destroyed after the
        // lock is released.
        dropped.swap(queue_);
    }
    wake_.notify_all();
    for (auto& t : workers_) {
        if (t.joinable()) t.join();
    }
    workers_.clear();
    // Dropped here, on the stopping thread, not on a worker.
    dropped.clear();
}

void DbPool::enqueue(std::unique_ptr<Job> job) {
    {
        std::lock_guard lock(mu_);
        if (stopping_) return;  // the job goes; a waiting coroutine goes with the io_context
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void DbPool::work(Store& store) {
    for (;;) {
        std::unique_ptr<Job> job;
        {
            std::unique_lock lock(mu_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            // CallJob catches std::exception itself. This catch logs anything else derived from
            // std::exception that escapes run, and the worker carries on.
            job->run(store);
        } catch (const std::exception& e) {
            serverLog(std::string("storage call failed: ") + e.what());
        }
    }
}

}  // namespace velkor::broker
