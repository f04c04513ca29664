/*
 * Holds events for names the page is not yet listening for, and hands them to the Deliver callback
 * in emit order once it listens. Waiting events are capped per name, dropping that name's oldest
 * event. They are also capped in number of names, evicting the name that has waited longest.
 * order_ keeps that age, and page_reset clears only the listening set, so events that are waiting
 * survive a new document.
 */
#include "shell/event_router.hpp"

#include <algorithm>

namespace zorvik::shell {

void EventRouter::emit(const std::string& name, std::string payload) {
    if (listening(name)) {
        deliver_(name, payload);
        return;
    }
    auto it = pending_.find(name);
    if (it == pending_.end()) {
        // Bounded in names too: per-session names (terminals, chats) nobody listened for must
        // not pile up; the longest-waiting name goes first.
        if (pending_.size() >= max_names_ && !order_.empty()) {
            pending_.erase(order_.front());
            order_.pop_front();
        }
        it = pending_.emplace(name, std::deque<std::string>{}).first;
        order_.push_back(name);
    }
    // With per_name 64, the 65th waiting event for a name drops the first one.
    if (it->second.size() >= per_name_) it->second.pop_front();
    it->second.push_back(std::move(payload));
}

void EventRouter::emit_transient(const std::string& name, const std::string& payload) {
    if (listening(name)) deliver_(name, payload);
}

void EventRouter::listen(const std::string& name) {
    listening_.insert(name);
    auto it = pending_.find(name);
    if (it == pending_.end()) return;
    std::deque<std::string> waiting = std::move(it->second);
    pending_.erase(it);
    // Every key of pending_ is also in order_ exactly once, because emit, eviction and listen add
    // and remove them together.
    order_.erase(std::find(order_.begin(), order_.end(), name));
    // The queue is moved out and erased before delivery, and the name is already in listening_. A
    // deliver_ that emits the same name again therefore goes straight through instead of into the
    // queue being read.
    for (const auto& payload : waiting) deliver_(name, payload);
}

void EventRouter::unlisten(const std::string& name) {
    auto it = listening_.find(name);
    if (it != listening_.end()) listening_.erase(it);
}

std::size_t EventRouter::pending(std::string_view name) const {
    auto it = pending_.find(name);
    return it == pending_.end() ? 0 : it->second.size();
}

}  // namespace zorvik::shell
