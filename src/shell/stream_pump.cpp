/*
 * Buffers named byte streams and delivers them to the page on a worker thread that the constructor
 * starts. Producers call push from any thread, which appends bytes to a per-name Stream under mu_.
 * run loops on ready, which decides whether a call goes now or when to wake, then on take_batch,
 * which slices the listened streams into events. It encodes them outside the lock and hands them
 * to send_. The done callback runs the batch's takens and completed, which frees an in-flight slot
 * and wakes the worker. listen, unlisten and page_reset decide whose bytes may go; end, eviction
 * and the destructor let go of the rest.
 */
#include "shell/stream_pump.hpp"

#include <algorithm>

#include "shell/bridge.hpp"
#include "utils/text.hpp"

namespace zorvik::shell {

// worker_ is declared last, so every other member is initialised before the thread starts run.
StreamPump::StreamPump(Send send, PumpLimits limits)
    : send_(std::move(send)), limits_(limits), worker_([this] { run(); }) {}

// Takens are gathered under the lock but run only after the worker has joined, so none runs while
// mu_ is held.
StreamPump::~StreamPump() {
    std::vector<EventSink::Taken> left;
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        for (auto it = streams_.begin(); it != streams_.end();) {
            // Taken before drop_locked erases the element, which invalidates it.
            auto next = std::next(it);
            auto t = drop_locked(it);
            left.insert(left.end(), std::make_move_iterator(t.begin()),
                        std::make_move_iterator(t.end()));
            it = next;
        }
    }
    cv_.notify_all();
    worker_.join();
    for (auto& t : left) t();
}

void StreamPump::push(std::string_view name, std::string_view bytes, EventSink::Taken taken) {
    std::vector<EventSink::Taken> dropped;
    {
        std::lock_guard lock(mu_);
        auto it = streams_.find(name);
        // A new name may first evict the oldest unlistened one, so names nobody listens for stay
        // at limits_.idle_names at most, the new one included.
        if (it == streams_.end()) {
            // Bounded in names, as the event router is: the longest-waiting name nobody
            // listens for goes first.
            std::size_t idle = 0;
            auto oldest = streams_.end();
            for (auto s = streams_.begin(); s != streams_.end(); ++s) {
                if (listening_.contains(s->first)) continue;
                ++idle;
                if (oldest == streams_.end() || s->second.born < oldest->second.born) oldest = s;
            }
            if (idle >= limits_.idle_names && oldest != streams_.end())
                dropped = drop_locked(oldest);
            it = streams_.emplace(std::string(name), Stream{}).first;
            it->second.born = births_++;
        }
        Stream& s = it->second;
        auto now = std::chrono::steady_clock::now();
        // Restarts the typing window once it has passed: pushes of 10 bytes at 0 ms and 20 at 100
        // ms give window_bytes 30; a push at 300 ms starts again from 0.
        if (!s.window_start || now - *s.window_start >= limits_.typing_window) {
            s.window_start = now;
            s.window_bytes = 0;
        }
        s.window_bytes += bytes.size();
        // Small means both a small push and a small window total: with defaults, seventeen
        // 4096-byte pushes within 250 ms make 69632 bytes, over 65536, so the seventeenth counts
        // as large.
        bool small = bytes.size() <= limits_.small_push && s.window_bytes <= limits_.typing_bytes;
        (small ? s.small_push : s.large_push) = now;
        // Set only when nothing was waiting, so it marks when the oldest unsent byte arrived.
        if (s.unsent() == 0) s.waiting_since = now;
        s.data.append(bytes);
        s.pushed += bytes.size();
        // Keyed by the stream's end position after this push: pushed 100, then 50 more, gives key
        // 150, released once sent reaches 150.
        if (taken) s.takens.emplace_back(s.pushed, std::move(taken));
    }
    cv_.notify_all();
    for (auto& t : dropped) t();
}

void StreamPump::end(std::string_view name) {
    std::vector<EventSink::Taken> dropped;
    {
        std::lock_guard lock(mu_);
        auto it = streams_.find(name);
        if (it == streams_.end()) return;
        // A listened stream that still has bytes or takens is only marked; take_batch erases it
        // once it has drained.
        if (listening_.contains(name)) {
            it->second.ended = true;
            if (it->second.unsent() == 0 && it->second.takens.empty()) streams_.erase(it);
        } else {
            dropped = drop_locked(it);
        }
    }
    for (auto& t : dropped) t();
}

void StreamPump::listen(const std::string& name) {
    {
        std::lock_guard lock(mu_);
        listening_.insert(name);
    }
    cv_.notify_all();
}

void StreamPump::unlisten(const std::string& name) {
    std::lock_guard lock(mu_);
    listening_.erase(name);
}

void StreamPump::page_reset() {
    std::lock_guard lock(mu_);
    listening_.clear();
}

std::size_t StreamPump::pending(std::string_view name) const {
    std::lock_guard lock(mu_);
    auto it = streams_.find(name);
    return it == streams_.end() ? 0 : it->second.unsent();
}

std::vector<EventSink::Taken> StreamPump::drop_locked(
    std::map<std::string, Stream, std::less<>>::iterator it) {
    std::vector<EventSink::Taken> out;
    // The takens are moved out before the erase, so the caller can run them after unlocking.
    for (auto& [end, t] : it->second.takens) out.push_back(std::move(t));
    streams_.erase(it);
    return out;
}

namespace {

bool within(const std::optional<std::chrono::steady_clock::time_point>& at,
            std::chrono::steady_clock::time_point now, std::chrono::milliseconds window) {
    // An empty time point means never, so it is never within the window.
    return at && now - *at < window;
}

}  // namespace

// Only small pushes of late: somebody types there.
bool StreamPump::typed_into(const Stream& s, std::chrono::steady_clock::time_point now) const {
    return within(s.small_push, now, limits_.typing_window) &&
           !within(s.large_push, now, limits_.typing_window);
}

bool StreamPump::flooding(const Stream& s, std::chrono::steady_clock::time_point now) const {
    return within(s.large_push, now, limits_.typing_window) &&
           within(s.flood_call, now, limits_.typing_window);
}

std::size_t StreamPump::event_limit(bool typing) const {
    // The min keeps the typing event no larger than a normal event.
    return typing ? std::min(limits_.typing_event_bytes, limits_.event_bytes) : limits_.event_bytes;
}

bool StreamPump::ready(std::chrono::steady_clock::time_point now,
                       std::optional<std::chrono::steady_clock::time_point>& wake) const {
    // Nothing goes while the in-flight cap is reached, not even an echo.
    if (in_flight_ >= limits_.in_flight) return false;
    std::size_t waiting = 0;
    bool typing = false, echo_waiting = false, fresh = false;
    auto oldest = now;
    for (const auto& [name, s] : streams_) {
        if (!listening_.contains(name)) continue;
        waiting += s.unsent();
        bool interactive = typed_into(s, now);
        typing = typing || interactive;
        if (s.unsent() == 0) continue;
        echo_waiting = echo_waiting || interactive;
        fresh = fresh || !flooding(s, now);
        oldest = std::min(oldest, s.waiting_since);
    }
    if (waiting == 0) return false;
    // An echo goes at once. With a call on its way, a flood goes only with a whole call's worth
    // (each call costs the page as much again as its bytes), but while somebody types with one
    // small event's worth and not into the last slot: the echo would wait behind it.
    if (echo_waiting) return true;
    if (typing) {
        if (in_flight_ == 0) return true;
        // With defaults, in_flight 2: while someone types and one call is out, a flood waits,
        // keeping the last slot for the echo.
        if (in_flight_ + 1 >= limits_.in_flight) return false;
        return waiting >= event_limit(true);
    }
    // A whole script's worth goes even with a call in flight.
    if (waiting >= limits_.script_bytes) return true;
    if (in_flight_ > 0) return false;
    // The page is idle: new output goes at once, a flood's next call after a moment's gathering.
    auto at = std::max(oldest, idle_since_) + limits_.flood_gather;
    if (fresh || now >= at) return true;
    wake = at;
    return false;
}

// Runs under mu_, from run only.
StreamPump::Batch StreamPump::take_batch() {
    Batch batch;
    auto now = std::chrono::steady_clock::now();
    struct Ready {
        const std::string* name;
        Stream* s;
        bool typed;
    };
    std::vector<Ready> ready;
    for (auto& [name, s] : streams_) {
        if (s.unsent() > 0 && listening_.contains(name))
            ready.push_back({&name, &s, typed_into(s, now)});
    }
    // A terminal being typed into first, so its echo runs ahead of another session's flood;
    // then the one served longest ago: a call holds a few floods' events, and by size alone
    // the same few would go every time while the others' backlogs wait for good.
    std::stable_sort(ready.begin(), ready.end(), [](const Ready& a, const Ready& b) {
        if (a.typed != b.typed) return a.typed;
        return a.s->served < b.s->served;
    });
    ++batches_;

    bool typing = std::any_of(streams_.begin(), streams_.end(), [&](const auto& entry) {
        return listening_.contains(entry.first) && typed_into(entry.second, now);
    });
    // Typed only when the first stream after the sort is one being typed into.
    batch.typed = !ready.empty() && ready.front().typed;
    // While somebody types, a flood goes in single small events: the next echo waits behind less.
    std::size_t event = event_limit(typing);
    std::size_t budget = typing ? event : limits_.script_bytes;
    bool progress = true;
    // Each pass gives every ready stream one event at most; passes repeat while budget remains and
    // some stream took bytes. Two floods of 200 KiB each with defaults get 64 KiB twice each,
    // using the 256 KiB budget.
    while (budget > 0 && progress) {
        progress = false;
        for (auto& [name, s, typed] : ready) {
            if (budget == 0) break;
            std::size_t n = std::min({s->unsent(), event, budget});
            if (n == 0) continue;
            batch.events.emplace_back(*name, s->data.substr(s->head, n));
            s->head += n;
            s->sent += n;
            budget -= n;
            progress = true;
            // The sort serves streams with an older batch number first in the next batch.
            s->served = batches_;
            if (within(s->large_push, now, limits_.typing_window)) s->flood_call = now;
            // Releases every taken whose end position has now been handed out; they run once the
            // page has run this call.
            while (!s->takens.empty() && s->takens.front().first <= s->sent) {
                batch.takens.push_back(std::move(s->takens.front().second));
                s->takens.pop_front();
            }
            if (s->head == s->data.size()) {
                s->data.clear();
                s->head = 0;
            } else if (s->head > s->data.size() / 2) {
                s->data.erase(0, s->head);
                s->head = 0;
            }
        }
    }
    // Ended streams that end() had to keep are removed here once drained.
    for (auto it = streams_.begin(); it != streams_.end();) {
        const Stream& s = it->second;
        it = s.ended && s.unsent() == 0 && s.takens.empty() ? streams_.erase(it) : std::next(it);
    }
    return batch;
}

void StreamPump::completed() {
    {
        std::lock_guard lock(mu_);
        // idle_since_ feeds the flood_gather delay in ready.
        if (--in_flight_ == 0) idle_since_ = std::chrono::steady_clock::now();
    }
    cv_.notify_all();
}

void StreamPump::run() {
    std::unique_lock lock(mu_);
    for (;;) {
        std::optional<std::chrono::steady_clock::time_point> wake;
        if (!stopping_ && !ready(std::chrono::steady_clock::now(), wake)) {
            if (wake)
                cv_.wait_until(lock, *wake);
            else
                cv_.wait(lock);
            continue;
        }
        if (stopping_) return;
        Batch batch = take_batch();
        // Counted before unlocking, so ready sees this call while it is being encoded and sent.
        ++in_flight_;
        lock.unlock();
        std::vector<Encoded> events;
        events.reserve(batch.events.size());
        for (auto& [name, bytes] : batch.events) {
            events.push_back({std::move(name), base64_encode(bytes)});
            // Frees each raw copy as soon as its Base64 form exists, rather than holding both
            // until the batch is sent.
            std::string().swap(bytes);
        }
        // The callback owns the takens; it runs them, then completed frees the slot and wakes the
        // worker.
        send_(std::move(events), batch.typed, [this, takens = std::move(batch.takens)] {
            for (const auto& t : takens) t();
            completed();
        });
        lock.lock();
    }
}

}  // namespace zorvik::shell
