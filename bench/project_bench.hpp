// Shared pieces of the project benchmarks: a private Go/git environment, Debian's Go at the
// toolchain location, medians and loopback probes.
#pragma once

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/support.hpp"

namespace zorvik::bench {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

// Children get a private HOME and Go cache, no network and no user git settings.
inline void private_environment(const fs::path& root) {
    // The directories are made before HOME points at them, and every variable is overwritten, so
    // only children spawned after this call inherit the private settings; GOPROXY=off keeps module
    // fetches from reaching the network.
    fs::create_directories(root / "home");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "home" / ".config").c_str(), 1);
    ::setenv("GOCACHE", (root / "gocache").c_str(), 1);
    ::setenv("GOPROXY", "off", 1);
    ::setenv("GOFLAGS", "-mod=mod", 1);
    ::setenv("GOTOOLCHAIN", "local", 1);
    ::setenv("GOENV", "off", 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
}

inline void link_debian_go(const fs::path& data_dir) {
    fs::create_directories(data_dir / "tools");
    std::error_code ec;
    // The result lands in ec and is not checked, so an existing tools/go entry is left as it is
    // and the call never throws.
    fs::create_directory_symlink("/usr/lib/go-1.19", data_dir / "tools" / "go", ec);
}

inline double ms(Steady::duration d) {
    // Yields fractional milliseconds, e.g. 1500 microseconds gives 1.5.
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes the vector by value, so the caller's samples keep their order.
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    // An even count averages the middle pair, e.g. {3,1,2,4} sorts to 1,2,3,4 and gives (2+3)/2 =
    // 2.5.
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Whether GET / on 127.0.0.1:port answers 200 right now.
inline bool answers_200(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const char req[] = "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
        ::send(fd, req, sizeof req - 1, MSG_NOSIGNAL);
        char buf[16] = {};
        timeval tv{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // MSG_WAITALL waits for exactly the twelve bytes of "HTTP/1.1 200", bounded by the
        // one-second receive timeout set just before.
        ok = ::recv(fd, buf, 12, MSG_WAITALL) == 12 && std::string(buf, 12) == "HTTP/1.1 200";
    }
    ::close(fd);
    return ok;
}

// Time until the first 200 on `port`, polling every 5 ms; negative after `limit`.
inline double until_200(std::uint16_t port, Steady::time_point since,
                        std::chrono::seconds limit = std::chrono::seconds(60)) {
    while (Steady::now() - since < limit) {
        // The time is measured from `since`, not from this call, so it includes whatever the
        // caller started before polling; each probe may itself block up to a second.
        if (answers_200(port)) return ms(Steady::now() - since);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

inline int report(const char* what, double ours, const char* baseline_name, double baseline,
                  double target) {
    // For example 120 ms against 100 ms gives 1.20x, printed as OK for a 1.3 target.
    double ratio = ours / baseline;
    fmt::print("{}: median {:.1f} ms; {} median {:.1f} ms; ratio {:.2f}x (target <= {:.1f}x) {}\n",
               what, ours, baseline_name, baseline, ratio, target,
               ratio <= target ? "OK" : "ABOVE TARGET");
    // Returns 0 whatever the ratio, so a result above target shows only in the printed line.
    return 0;
}

}  // namespace zorvik::bench
