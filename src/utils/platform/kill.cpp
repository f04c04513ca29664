/*
 * Finds processes through /proc and sends SIGKILL to a process tree or to the listeners of TCP
 * ports, with every signal gated by may_signal. Descendants come from one scan that maps each
 * parent pid to its children. Port listeners come from matching the socket inodes of LISTEN rows
 * in /proc/net/tcp and tcp6 against each process's descriptor links. Missing or unreadable /proc
 * entries are skipped, so each result is a best-effort snapshot.
 */
#include "utils/platform/kill.hpp"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "utils/fs_util.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"

namespace zorvik {

namespace {

constexpr const char* kPlatformLog = "zorvik_lib::utils::platform";

std::vector<pid_t> all_pids() {
    std::vector<pid_t> pids;
    DIR* dir = ::opendir("/proc");
    if (!dir) return pids;
    while (dirent* e = ::readdir(dir)) {
        // Only numeric entries are process directories; 0 and values past the pid_t range are
        // skipped.
        if (auto pid = parse_u32(e->d_name); pid && *pid > 0 && *pid <= INT32_MAX) {
            pids.push_back(static_cast<pid_t>(*pid));
        }
    }
    ::closedir(dir);
    std::sort(pids.begin(), pids.end());
    return pids;
}

std::optional<pid_t> parent_of(pid_t pid) {
    // A process that ends between the open and the read fails the read with ESRCH: read by
    // hand, as a stream iterator would throw that failure out of the search.
    auto read = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!read) return std::nullopt;
    const std::string& stat = *read;
    // "pid (comm) state ppid ...": comm may hold ")" itself, so take the last one.
    auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = 0;
    // Example: "42 (a) b) S 7 ..." leaves " S 7 ..." after the last ')', so state is S and ppid is
    // 7. A short or garbled line gives nullopt.
    if (!(rest >> state >> ppid)) return std::nullopt;
    return static_cast<pid_t>(ppid);
}

void signal_group_and_process(pid_t pid) {
    if (!may_signal(static_cast<std::uint64_t>(pid))) return;
    // kill(-pid) reaches the group whose id is pid, which exists only when pid leads a group;
    // otherwise it fails with no effect. The app's own group is never signalled this way.
    if (pid != ::getpgrp()) ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

}  // namespace

bool may_signal(std::uint64_t pid) {
    // Rules out 0 and 1, anything that would be negative as a pid_t, and the app's own pid.
    return pid > 1 && pid <= static_cast<std::uint64_t>(INT32_MAX) &&
           static_cast<pid_t>(pid) != ::getpid();
}

std::vector<pid_t> find_descendants(pid_t root) {
    std::map<pid_t, std::vector<pid_t>> children;  // in pid order, as a process search lists them
    for (pid_t pid : all_pids()) {
        if (auto ppid = parent_of(pid)) children[*ppid].push_back(pid);
    }
    std::vector<pid_t> found;
    // seen stops a pid listed twice, or a loop among pids reused during the scan, from being
    // visited again. The root itself is never added to found.
    std::set<pid_t> seen{root};
    std::vector<pid_t> stack{root};
    // Example: root 10 with children 11 and 12, and 13 under 11, gives found 11, 12, 13. Both
    // children are recorded at once, then 12 is popped before 11.
    while (!stack.empty()) {
        pid_t next = stack.back();
        stack.pop_back();
        auto it = children.find(next);
        if (it == children.end()) continue;
        for (pid_t child : it->second) {
            if (!seen.insert(child).second) continue;
            found.push_back(child);
            stack.push_back(child);
        }
    }
    return found;
}

void kill_process_tree(std::uint32_t pid) {
    if (!may_signal(pid)) return;
    // The tree is read before any signal: once the root dies, its children are reparented and
    // could no longer be found under it.
    auto descendants = find_descendants(static_cast<pid_t>(pid));
    signal_group_and_process(static_cast<pid_t>(pid));
    for (pid_t d : descendants) signal_group_and_process(d);
}

namespace {

struct Listener {
    pid_t pid;
    std::uint16_t port;
};

// The processes holding a listening TCP socket on any of `ports`, in pid order (a process once,
// with one of its ports): one read of the socket tables and one scan of the processes'
// descriptors, however many ports.
std::vector<Listener> listeners_of(const std::set<std::uint16_t>& ports) {
    // Maps a socket link target, "socket:[inode]", to the port that socket listens on.
    std::map<std::string, std::uint16_t> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmit, uid, timeout, inode;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmit >>
                  uid >> timeout >> inode)) {
                continue;
            }
            if (state != "0A") continue;  // LISTEN
            auto colon = local.rfind(':');
            if (colon == std::string::npos) continue;
            // local is a hex address:port, for example 0100007F:1F90 for port 8080. rfind takes
            // the last colon.
            unsigned long local_port = std::strtoul(local.c_str() + colon + 1, nullptr, 16);
            if (local_port <= UINT16_MAX &&
                ports.contains(static_cast<std::uint16_t>(local_port)) && inode != "0") {
                inodes.emplace("socket:[" + inode + "]", static_cast<std::uint16_t>(local_port));
            }
        }
    }
    std::vector<Listener> holders;
    if (inodes.empty()) return holders;
    for (pid_t pid : all_pids()) {
        std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
        DIR* dir = ::opendir(fd_dir.c_str());
        // Processes whose descriptor directory cannot be opened, such as other users' processes,
        // are skipped.
        if (!dir) continue;
        std::optional<std::uint16_t> holds;
        while (dirent* e = ::readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            char target[64];
            // Links longer than the buffer are cut short and so never match a socket name.
            // readlink does not NUL-terminate, hence the byte kept back for the terminator.
            ssize_t n = ::readlink((fd_dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            target[n] = '\0';
            if (auto it = inodes.find(target); it != inodes.end()) {
                holds = it->second;
                // The first matching descriptor decides the reported port, so each process appears
                // once.
                break;
            }
        }
        ::closedir(dir);
        if (holds) holders.push_back({pid, *holds});
    }
    return holders;
}

}  // namespace

std::vector<pid_t> find_port_listeners(std::uint16_t port) {
    std::vector<pid_t> pids;
    for (const auto& l : listeners_of({port})) pids.push_back(l.pid);
    return pids;
}

void kill_processes_on_ports(std::span<const std::uint16_t> ports) {
    const std::set<std::uint16_t> wanted(ports.begin(), ports.end());
    if (wanted.empty()) return;
    bool killed = false;
    for (const auto& [pid, port] : listeners_of(wanted)) {
        if (!may_signal(static_cast<std::uint64_t>(pid))) continue;
        log::warn(kPlatformLog, "Killing stale process {} on port {}", pid, port);
        ::kill(pid, SIGKILL);
        killed = true;
    }
    if (!killed) return;
    // A new server must be able to bind: wait (bounded) until the old listeners are gone.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Each check re-reads the socket tables and descriptors, every 20 ms for up to 2 s. The loop
    // ends early once no wanted port has a listener, and returns quietly if one remains.
    while (std::chrono::steady_clock::now() < deadline && !listeners_of(wanted).empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void kill_process_on_port(std::uint16_t port) { kill_processes_on_ports({&port, 1}); }

std::string process_cwd(pid_t pid) {
    char buf[4096];
    // readlink adds no NUL, so the returned length bounds the string; targets past 4095 bytes come
    // back cut.
    ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/cwd").c_str(), buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace zorvik
