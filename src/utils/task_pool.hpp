// Worker threads for command tasks. Grows whenever every worker is busy, so a blocking task
// (an install, a git run, a process wait) never starves the others; idle workers retire.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace zorvik {

class TaskPool {
  public:
    explicit TaskPool(std::size_t keep_idle = 2,
                      std::chrono::seconds idle_timeout = std::chrono::seconds(30));
    ~TaskPool();  // waits for running tasks
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void submit(std::function<void()> task);
    void wait_idle();  // for tests: until the queue is empty and no task runs

    // The process-wide pool used by commands that start background work of their own.
    static TaskPool& shared();

  private:
    void worker();

    std::mutex mu_;
    std::condition_variable cv_;
    std::condition_variable idle_cv_;
    std::deque<std::function<void()>> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    std::size_t running_ = 0;
    std::size_t keep_idle_;
    std::chrono::seconds idle_timeout_;
    bool stopping_ = false;
};

}  // namespace zorvik
