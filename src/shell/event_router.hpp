// Which event names the page listens for, and the events waiting for a listener. Main thread
// only; the sink marshals emits here.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace zorvik::shell {

class EventRouter {
  public:
    // Hands one event (name, payload as JSON text) to the page.
    using Deliver = std::function<void(const std::string& name, const std::string& payload)>;

    explicit EventRouter(Deliver deliver, std::size_t per_name = 64, std::size_t names = 256)
        : deliver_(std::move(deliver)), per_name_(per_name), max_names_(names) {}

    // Delivers at once to a listening page; otherwise keeps it for the name's first listener.
    void emit(const std::string& name, std::string payload);
    // Delivers only to a listening page; otherwise drops it.
    void emit_transient(const std::string& name, const std::string& payload);
    // The page listens for `name`: what waited for it is delivered now, in emit order.
    void listen(const std::string& name);
    void unlisten(const std::string& name);
    // A new document: it listens for nothing until it says so.
    void page_reset() { listening_.clear(); }

    bool listening(std::string_view name) const {
        return listening_.find(name) != listening_.end();
    }
    std::size_t pending(std::string_view name) const;

  private:
    Deliver deliver_;
    std::size_t per_name_;
    std::size_t max_names_;
    std::set<std::string, std::less<>> listening_;
    std::map<std::string, std::deque<std::string>, std::less<>> pending_;
    std::list<std::string> order_;  // names with pending events, oldest first
};

}  // namespace zorvik::shell
