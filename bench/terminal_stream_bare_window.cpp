// The floor of bench_terminal_stream's throughput beside the raw read: a bare GTK window whose
// WebKitGTK page takes terminal output as the app's page does, and nothing else. A reader
// thread reads the programs on raw pseudo-terminals (as --raw-flood does) into buffers of at
// most 1 MiB (four calls' worth when a call is larger); the main thread hands them on in calls
// of up to 256 KiB, two in flight, as Base64 arguments of
// webkit_web_view_call_async_javascript_function, and the page decodes each into a Uint8Array.
// Prints {"seconds":S,"calls":N}: from starting the programs until the page has taken
// `bytes each` from every one, in N calls.
//   bench_terminal_stream_bare_window <bytes each> <dir>...   (each dir holds ./run)
// For the ceiling of this transport: FLOOR_CALL_KIB sets the call size, FLOOR_IN_FLIGHT the
// calls in flight, FLOOR_DECODE=0 has the page take the texts without decoding them.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "terminal_bench.hpp"

namespace {

using namespace zorvik;

std::size_t env_or(const char* name, std::size_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::stoull(v) : fallback;
}
const std::size_t kCallBytes = std::max<std::size_t>(1, env_or("FLOOR_CALL_KIB", 256)) * 1024;
const std::size_t kHeldBytes = std::max<std::size_t>(1 << 20, 4 * kCallBytes);
const int kInFlight = static_cast<int>(std::max<std::size_t>(1, env_or("FLOOR_IN_FLIGHT", 2)));

constexpr const char* kPage = R"(<!doctype html><html><body><script>
window.take = (list) => { let n = 0; for (let i = 1; i < list.length; i += 2) n += Uint8Array.fromBase64(list[i]).length; return n; };
</script></body></html>)";
constexpr const char* kPageUndecoded = R"(<!doctype html><html><body><script>
window.take = (list) => { let n = 0; for (let i = 1; i < list.length; i += 2) n += list[i].length; return n; };
</script></body></html>)";

struct Floor {
    WebKitWebView* view = nullptr;
    std::vector<bench::RawTerminal> terms;
    std::size_t expected = 0;

    std::mutex mu;
    std::condition_variable room;
    std::vector<std::string> held;  // per terminal, read and not yet handed on
    std::size_t held_total = 0;
    bool wake_queued = false;

    int in_flight = 0;
    std::size_t taken = 0;
    std::size_t calls = 0;
    std::chrono::steady_clock::time_point start;
};

Floor floor_;

void hand_on();

void on_taken(GObject* view, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, &error))
        g_object_unref(v);
    if (error) {
        fmt::print(stderr, "call failed: {}\n", error->message);
        std::exit(1);
    }
    --floor_.in_flight;
    ++floor_.calls;
    floor_.taken += GPOINTER_TO_SIZE(data);
    if (floor_.taken >= floor_.expected * floor_.terms.size()) {
        double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - floor_.start).count();
        fmt::print("{{\"seconds\":{},\"calls\":{}}}\n", s, floor_.calls);
        std::fflush(stdout);
        for (auto& t : floor_.terms) ::kill(t.child.pid(), SIGKILL);
        std::_Exit(0);
    }
    hand_on();
}

// Main thread: up to kInFlight calls, each of up to kCallBytes taken across the terminals.
void hand_on() {
    while (floor_.in_flight < kInFlight) {
        std::vector<std::string> parts(floor_.terms.size());
        std::size_t bytes = 0;
        {
            std::lock_guard lock(floor_.mu);
            floor_.wake_queued = false;
            for (std::size_t i = 0; i < parts.size() && bytes < kCallBytes; ++i) {
                auto& h = floor_.held[i];
                std::size_t n = std::min(h.size(), kCallBytes - bytes);
                parts[i].assign(h, 0, n);
                h.erase(0, n);
                bytes += n;
            }
            floor_.held_total -= bytes;
        }
        if (bytes == 0) return;
        floor_.room.notify_all();
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
        std::string body = "return take([";
        int k = 0;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (parts[i].empty()) continue;
            std::string name = fmt::format("n{}", k), data = fmt::format("d{}", k);
            body += fmt::format("{}{},{}", k ? "," : "", name, data);
            ++k;
            g_variant_builder_add(&args, "{sv}", name.c_str(),
                                  g_variant_new_string(fmt::format("s{}", i).c_str()));
            gchar* b64 =
                g_base64_encode(reinterpret_cast<const guchar*>(parts[i].data()), parts[i].size());
            g_variant_builder_add(&args, "{sv}", data.c_str(), g_variant_new_take_string(b64));
        }
        body += "]);";
        ++floor_.in_flight;
        webkit_web_view_call_async_javascript_function(
            floor_.view, body.c_str(), static_cast<gssize>(body.size()),
            g_variant_builder_end(&args), nullptr, nullptr, nullptr, on_taken,
            GSIZE_TO_POINTER(bytes));
    }
}

void read_all() {
    std::vector<char> buf(65536);
    std::vector<std::size_t> got(floor_.terms.size(), 0);
    std::size_t open = floor_.terms.size();
    std::vector<pollfd> fds;
    while (open > 0) {
        {
            std::unique_lock lock(floor_.mu);
            floor_.room.wait(lock, [] { return floor_.held_total < kHeldBytes; });
        }
        fds.clear();
        for (auto& t : floor_.terms) fds.push_back({t.master.get(), POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 10000) <= 0) break;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (got[i] >= floor_.expected || !(fds[i].revents & POLLIN)) continue;
            ssize_t n = ::read(fds[i].fd, buf.data(), buf.size());
            if (n <= 0) continue;
            // Only the flood's bytes count, as the raw read counts them.
            std::size_t keep =
                std::min<std::size_t>(static_cast<std::size_t>(n), floor_.expected - got[i]);
            got[i] += keep;
            if (got[i] >= floor_.expected) --open;
            bool wake = false;
            {
                std::lock_guard lock(floor_.mu);
                floor_.held[i].append(buf.data(), keep);
                floor_.held_total += keep;
                wake = !std::exchange(floor_.wake_queued, true);
            }
            if (wake)
                g_idle_add_full(
                    G_PRIORITY_DEFAULT,
                    [](gpointer) {
                        hand_on();
                        return G_SOURCE_REMOVE;
                    },
                    nullptr, nullptr);
        }
    }
    if (open > 0) {
        fmt::print(stderr, "the read stopped short\n");
        std::exit(1);
    }
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    floor_.start = std::chrono::steady_clock::now();
    for (auto& t : floor_.terms) [[maybe_unused]] auto w = ::write(t.master.get(), "\n", 1);
    std::thread(read_all).detach();
}

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv) || argc < 3) return 101;
    floor_.expected = std::stoull(argv[1]);
    for (int i = 2; i < argc; ++i) {
        fs::path dir = argv[i];
        floor_.terms.push_back(bench::start_on_raw_terminal(dir / "run", dir));
    }
    for (auto& t : floor_.terms) {
        std::string seen;
        if (!bench::read_until(t, seen, "R")) return 1;
    }
    floor_.held.resize(floor_.terms.size());
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1000, 700);
    floor_.view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(floor_.view));
    g_signal_connect(floor_.view, "load-changed", G_CALLBACK(on_load), nullptr);
    webkit_web_view_load_html(floor_.view, env_or("FLOOR_DECODE", 1) ? kPage : kPageUndecoded,
                              "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
