// Byte streams to the page (terminal output): coalesced, encoded off the main thread and
// paced by the page. GTK-free: the shell gives it the function that hands a script to the
// web view, tests give it a fake.
//
// Bytes of one name are delivered in order and never dropped while somebody may still listen.
// At most `in_flight` scripts are with the page at a time; while one is, bytes gather until a
// whole script's worth is there, so a flood travels in large scripts and a lone keystroke's
// echo in a small one at once; a flood's call waits a moment for a whole call's worth even with
// the page idle. While a stream has had only a few bytes in small pushes of late (somebody
// types in that terminal), floods go in calls of one small event and keep the last slot free, so
// its echo goes at once and waits behind one small call at most. Streams take turns: a call
// that holds only some floods' events serves the others next. A push's `taken` runs when the
// call carrying its last byte has run in the page: that is what the producer waits for before
// reading more.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "types/context.hpp"

namespace zorvik::shell {

struct PumpLimits {
    std::size_t event_bytes = 64 * 1024;    // one listener call at most
    std::size_t script_bytes = 256 * 1024;  // bytes in one call, over all its events
    std::size_t in_flight = 2;              // scripts with the page and not yet run
    std::size_t idle_names = 256;           // names holding bytes that nobody listens for
    // A stream whose pushes in this window were all at most `small_push` bytes, and at most
    // `typing_bytes` in all, is being typed into (a keystroke's echo, a prompt). A terminal
    // read hands over what the terminal holds, often 4 KiB at a time in a flood too.
    std::size_t small_push = 4096;
    std::size_t typing_bytes = 64 * 1024;
    std::chrono::milliseconds typing_window{250};
    // With the page idle, a flood's call waits this long at most for a whole call's worth:
    // each call costs the page about as much again as its bytes, and a flood that is read as
    // the page takes it would otherwise go in calls of what one read brought.
    std::chrono::milliseconds flood_gather{8};
    // A flood's events while somebody types: the echo's call waits in the page behind one
    // such call at most, a quarter of a full event's work.
    std::size_t typing_event_bytes = 16 * 1024;
};

class StreamPump {
  public:
    using Done = std::function<void()>;
    // One event: its name and its bytes in Base64.
    struct Encoded {
        std::string name;
        std::string base64;
    };
    // Hands one batch of events to the page, on the pump's thread; `done` must run (any
    // thread, while the pump lives) once the page has taken them, or once it never will.
    // `typed` says the batch holds the echo of a terminal being typed into.
    using Send = std::function<void(std::vector<Encoded> events, bool typed, Done done)>;

    explicit StreamPump(Send send, PumpLimits limits = {});
    ~StreamPump();
    StreamPump(const StreamPump&) = delete;
    StreamPump& operator=(const StreamPump&) = delete;

    // Any thread.
    void push(std::string_view name, std::string_view bytes, EventSink::Taken taken);
    // No more bytes for `name`: if nobody listens, what waits is let go.
    void end(std::string_view name);
    void listen(const std::string& name);
    void unlisten(const std::string& name);
    // A new document listens for nothing; bytes wait for its listeners.
    void page_reset();

    // Bytes of `name` not yet handed to the page.
    std::size_t pending(std::string_view name) const;

  private:
    struct Stream {
        std::string data;
        std::size_t head = 0;    // data[head..] is not sent yet
        std::uint64_t sent = 0;  // bytes handed out so far
        std::uint64_t pushed = 0;
        std::deque<std::pair<std::uint64_t, EventSink::Taken>> takens;  // by end position
        std::uint64_t born = 0;
        std::uint64_t served = 0;  // the batch that last took bytes of it
        // The last push of a few bytes, and of more; empty: never (the clock's zero is the
        // boot, which would read as "moments ago" on a machine that just started).
        std::optional<std::chrono::steady_clock::time_point> small_push;
        std::optional<std::chrono::steady_clock::time_point> large_push;
        // Bytes pushed since `window_start`, within one typing window.
        std::optional<std::chrono::steady_clock::time_point> window_start;
        std::size_t window_bytes = 0;
        // When data[head..] began to wait, and when a call last took a flood's bytes of it.
        std::chrono::steady_clock::time_point waiting_since;
        std::optional<std::chrono::steady_clock::time_point> flood_call;
        bool ended = false;
        std::size_t unsent() const { return data.size() - head; }
    };
    struct Batch {
        std::vector<std::pair<std::string, std::string>> events;  // name, bytes
        std::vector<EventSink::Taken> takens;
        bool typed = false;
    };

    void run();
    bool typed_into(const Stream& s, std::chrono::steady_clock::time_point now) const;
    // In the middle of a flood: it had large pushes of late and a call took some already.
    bool flooding(const Stream& s, std::chrono::steady_clock::time_point now) const;
    // Whether a call goes now; when it may go later without any push or completion, `wake`
    // is set to that moment.
    bool ready(std::chrono::steady_clock::time_point now,
               std::optional<std::chrono::steady_clock::time_point>& wake) const;
    // The largest event while somebody types (`typing`) or not.
    std::size_t event_limit(bool typing) const;
    Batch take_batch();
    void completed();
    // Takes `name` out with every taken it holds, to run outside the lock.
    std::vector<EventSink::Taken> drop_locked(
        std::map<std::string, Stream, std::less<>>::iterator it);

    Send send_;
    PumpLimits limits_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::string, Stream, std::less<>> streams_;
    std::set<std::string, std::less<>> listening_;
    std::size_t in_flight_ = 0;
    std::chrono::steady_clock::time_point idle_since_;  // when in_flight_ last fell to 0
    std::uint64_t births_ = 0;
    std::uint64_t batches_ = 0;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace zorvik::shell
