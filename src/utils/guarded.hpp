// A value behind its own mutex, reached only through a lock. The process-wide tables (terminal
// sessions, chat processes, deploy jobs, the per-project server locks) are each one of these.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace zorvik {

template <typename T>
class Guarded {
  public:
    // The value, for as long as this handle lives and holds the lock.
    class Locked {
      public:
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }

      private:
        friend class Guarded;
        Locked(std::mutex& mu, T& value) : lock_(mu), value_(&value) {}
        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    Locked lock() { return Locked(mu_, value_); }

  private:
    std::mutex mu_;
    T value_{};
};

// A table keyed by a session, job or project id, looked up with any string-like key.
template <typename V>
using KeyedTable = Guarded<std::map<std::string, V, std::less<>>>;

// Takes the entry for `key` out of `table`; nullopt when there is none.
template <typename Map, typename Key>
std::optional<typename Map::mapped_type> take(Map& table, const Key& key) {
    auto it = table.find(key);
    if (it == table.end()) return std::nullopt;
    auto value = std::move(it->second);
    table.erase(it);
    return value;
}

}  // namespace zorvik
