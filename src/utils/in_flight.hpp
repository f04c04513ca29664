// A count of pieces of background work under way, and a bounded wait for it to reach zero.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace zorvik {

class InFlight {
  public:
    // One piece's place in the count, given back by release() or, at the latest, when it is
    // destroyed (so work that never started gives it back too).
    class Slot {
      public:
        explicit Slot(InFlight& owner) : owner_(&owner) { owner.add(1); }
        Slot(Slot&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        Slot& operator=(Slot&&) = delete;
        ~Slot() { release(); }
        void release() {
            if (InFlight* owner = std::exchange(owner_, nullptr)) owner->add(-1);
        }

      private:
        InFlight* owner_;
    };

    // Whether the count reached zero within `timeout`.
    bool wait_idle(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mu_);
        return idle_.wait_for(lock, timeout, [&] { return count_ == 0; });
    }
    int count() const {
        std::lock_guard lock(mu_);
        return count_;
    }

  private:
    void add(int delta) {
        std::lock_guard lock(mu_);
        count_ += delta;
        if (count_ == 0) idle_.notify_all();
    }

    mutable std::mutex mu_;
    std::condition_variable idle_;
    int count_ = 0;
};

}  // namespace zorvik
