/*
 * Implements the shared test fakes and helpers. The recording sink checks every event against the
 * event table, and its mutex and condition variable let tests wait for events emitted on other
 * threads. call_reply turns the dispatcher's callback into a future that it waits on, and call
 * converts the result into the JSON the page would read. The other helpers make and remove
 * temporary trees, read a process state from /proc and write scripts.
 */
#include "support.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <stdexcept>

#include "bindings/command_table.hpp"
#include "bindings/type_descriptors.hpp"
#include "utils/fs_util.hpp"
#include "utils/json_util.hpp"

namespace zorvik::test {

// The failure is recorded but the event is stored anyway, so later assertions in the same test
// still see it.
void RecordingSink::emit(std::string_view event, const json& payload) {
    // Every event a test sees is checked against the event table, so an emit whose name or
    // payload drifts from what the interface is generated from fails the test that caused it.
    if (const EventSpec* spec = find_event(event); spec == nullptr) {
        ADD_FAILURE() << "event not in the event table: " << event;
    } else if (auto faults = conform(spec->payload, payload); !faults.empty()) {
        ADD_FAILURE() << "payload of " << event << " departs from " << spec->payload << ": "
                      << faults.front() << "\n"
                      << payload.dump();
    }
    {
        std::lock_guard lock(mu_);
        events_.push_back({std::string(event), payload});
    }
    cv_.notify_all();
}

std::vector<RecordedEvent> RecordingSink::events() const {
    std::lock_guard lock(mu_);
    return events_;
}

std::vector<RecordedEvent> RecordingSink::named(std::string_view name) const {
    std::lock_guard lock(mu_);
    std::vector<RecordedEvent> out;
    for (const auto& e : events_) {
        if (e.name == name) out.push_back(e);
    }
    return out;
}

// pred runs while mu_ is held and is given events_ directly, so it must not call back into this
// sink, whose methods take the same non-recursive mutex.
bool RecordingSink::wait_for(const std::function<bool(const std::vector<RecordedEvent>&)>& pred,
                             std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return pred(events_); });
}

void RecordingSink::clear() {
    std::lock_guard lock(mu_);
    events_.clear();
}

TempPaths::TempPaths() {
    std::string pattern = (fs::temp_directory_path() / "zorvik-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place; canonical then gives root_ in a form without symlinks.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = fs::canonical(pattern);
    // No resources/ directory is made; resource_dir points at the source tree.
    for (const char* d : {"data", "logs", "tmp", "home"}) fs::create_directories(root_ / d);
    resources_ = fs::path(ZORVIK_SOURCE_DIR);
    home_ = root_ / "home";
}

TempPaths::~TempPaths() {
    // Errors go into ec, so a half-removed tree never makes the destructor throw.
    std::error_code ec;
    // Make read-only trees (Go's module cache) removable first.
    for (auto it = fs::recursive_directory_iterator(
             root_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Symlinked directories are skipped so chmod does not reach outside the tree.
        if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    }
    fs::remove_all(root_, ec);
}

FakeSettings::FakeSettings() {
    for (const auto& [k, v] : BuiltinSettings::defaults()) values_[k] = v;
}

// A key that was never set or defaulted reads as an empty string.
std::string FakeSettings::get(std::string_view key) const {
    auto it = values_.find(key);
    return it == values_.end() ? std::string() : it->second;
}

// Base64 of the raw bytes, e.g. "hi" (0x68 0x69) becomes "aGk=".
json bytes_arg(std::string_view bytes) {
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    json out = std::string(text);
    g_free(text);
    return out;
}

Reply call_reply(Dispatcher& d, std::string_view name, json args,
                 std::chrono::milliseconds timeout) {
    // The promise is shared with the callback, which may run after this call has given up on a
    // timeout.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    bool handled =
        d.invoke(name, std::move(args), [promise](Reply r) { promise->set_value(std::move(r)); });
    // invoke returning false means no command by that name, reported as a command error.
    if (!handled) return std::unexpected(json("command not found: " + std::string(name)));
    // A timeout throws instead of returning, so a hung command stops the test at once.
    if (future.wait_for(timeout) != std::future_status::ready) {
        throw std::runtime_error("command timed out: " + std::string(name));
    }
    return future.get();
}

PageReply call(Dispatcher& d, std::string_view name, json args, std::chrono::milliseconds timeout) {
    Reply reply = call_reply(d, name, std::move(args), timeout);
    if (!reply) return std::unexpected(std::move(reply.error()));
    return reply->to_json();
}

std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A zeroed address binds port 0 on any interface, and getsockname reads the port the kernel
    // picked; the socket is closed before returning.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

char process_state(pid_t pid) {
    auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return '\0';
    // "pid (comm) state ...": comm may hold ")" itself, so take the last one.
    auto close = stat->rfind(')');
    // In "42 (x) S 1", the last ')' is at index 5, so the state is at index 7, 'S'; a line too
    // short for that reads as '\0'.
    return close != std::string::npos && stat->size() > close + 2 ? (*stat)[close + 2] : '\0';
}

void write_script(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    {
        std::ofstream out(path, std::ios::trunc);
        out << body;
    }
    ::chmod(path.c_str(), 0755);
}

}  // namespace zorvik::test
