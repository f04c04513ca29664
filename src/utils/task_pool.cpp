/*
 * Runs submitted tasks on detached threads that share one mutex-guarded queue and set of counters.
 * submit queues a task and either wakes an idle worker or starts a new thread. Each worker drains
 * the queue, waits idle up to the timeout, then retires or keeps waiting. wait_idle and the
 * destructor block on idle_cv_, which workers signal after every drain and on exit.
 */
#include "utils/task_pool.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>

namespace zorvik {

TaskPool::TaskPool(std::size_t keep_idle, std::chrono::seconds idle_timeout)
    : keep_idle_(keep_idle), idle_timeout_(idle_timeout) {}

TaskPool::~TaskPool() {
    std::unique_lock lock(mu_);
    stopping_ = true;
    cv_.notify_all();
    idle_cv_.wait(lock, [&] { return threads_ == 0; });
}

TaskPool& TaskPool::shared() {
    // Never destroyed: workers may still run when the process exits through _exit.
    static TaskPool* pool = new TaskPool();
    return *pool;
}

void TaskPool::submit(std::function<void()> task) {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(task));
    // One idle worker per queued task is enough. Otherwise a new thread is started, so no task
    // waits behind a blocking one.
    if (idle_ >= queue_.size()) {
        cv_.notify_one();
        return;
    }
    ++threads_;
    try {
        std::thread([this] { worker(); }).detach();
    } catch (const std::system_error&) {
        --threads_;  // the task waits for a busy worker instead
        cv_.notify_one();
    }
}

void TaskPool::wait_idle() {
    std::unique_lock lock(mu_);
    idle_cv_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
}

void TaskPool::worker() {
    std::unique_lock lock(mu_);
    for (;;) {
        while (!queue_.empty()) {
            auto task = std::move(queue_.front());
            queue_.pop_front();
            ++running_;
            lock.unlock();
            task();
            // Destroys the callable and what it captured before the mutex is taken again.
            task = nullptr;
            lock.lock();
            --running_;
        }
        idle_cv_.notify_all();
        if (stopping_) break;
        ++idle_;
        bool woke = cv_.wait_for(lock, idle_timeout_, [&] { return stopping_ || !queue_.empty(); });
        --idle_;
        // idle_ no longer counts this worker, so with keep_idle_ 2 it retires only when two others
        // are still idle.
        if (!woke && idle_ >= keep_idle_) break;
    }
    --threads_;
    idle_cv_.notify_all();
}

}  // namespace zorvik
