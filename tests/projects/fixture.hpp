// Shared set-up of the project tests: a dispatcher with the project commands over temporary
// app directories, Debian's Go placed at the toolchain location, loopback HTTP probes.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "commands/cleanup.hpp"
#include "commands/projects.hpp"
#include "commands/registry.hpp"
#include "support/support.hpp"
#include "utils/log.hpp"
#include "utils/process.hpp"

namespace zorvik::test {

inline constexpr const char* kDebianGoRoot = "/usr/lib/go-1.19";

// Keeps git and Go children away from the real home, the network and the user's settings.
// The Go build cache is the tree's shared one: what it keeps of the standard library (vet's
// facts above all) is reused, while a project in a new directory is compiled, vetted and
// tested anew.
class ProjectsEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zorvik-projects-env-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "home");
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "home" / ".config").c_str(), 1);
        fs::create_directories(ZORVIK_TEST_GO_CACHE);
        ::setenv("GOCACHE", ZORVIK_TEST_GO_CACHE, 1);
        ::setenv("GOPROXY", "off", 1);
        ::setenv("GOFLAGS", "-mod=mod", 1);
        ::setenv("GOTOOLCHAIN", "local", 1);
        ::setenv("GOENV", "off", 1);
        ::setenv("GONOSUMDB", "*", 1);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        ::unsetenv("GIT_DIR");
        ::unsetenv("GIT_WORK_TREE");
        ::signal(SIGPIPE, SIG_IGN);
    }
    void TearDown() override {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root_, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::remove_all(root_, ec);
    }

  private:
    fs::path root_;
};

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void spit(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// One GET on 127.0.0.1; returns what arrived (headers and body) until the server closed the
// connection, `until` appeared, or the timeout passed. nullopt when nothing accepts.
inline std::optional<std::string> http_get(
    std::uint16_t port, const std::string& path, const std::string& until = "",
    std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    std::string req = "GET " + path +
                      " HTTP/1.1\r\nHost: localhost\r\nOrigin: "
                      "zorvik-app://localhost\r\nConnection: close\r\n\r\n";
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
        if (!until.empty() && got.find(until) != std::string::npos) break;
    }
    ::close(fd);
    return got;
}

template <typename Pred>
bool wait_until(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pred();
}

inline bool alive(pid_t pid) { return !process_gone(pid); }

class ProjectsTest : public ::testing::Test {
  protected:
    Harness h;
    TaskPool pool;
    Dispatcher d{h.ctx, pool};
    std::vector<std::string> logs;
    std::mutex logs_mu;
    std::set<std::uint16_t> owned_ports;  // picked free by the test; safe to clear

    void SetUp() override {
        register_projects_commands(d);
        log::set_capture(
            [this](const std::string& target, log::Level level, const std::string& message) {
                std::lock_guard g(logs_mu);
                logs.push_back(fmt::format("[{}][{}] {}", target, log::level_name(level), message));
            });
    }

    void TearDown() override {
        // Stop what the test started, but free only ports the test picked: a project left on a
        // default port (3100, ...) may share it with someone else's server.
        (void)ProjectStore::update(
            h.ctx, [&](ProjectsFile& f) -> std::expected<bool, ProjectError> {
                std::erase_if(f.projects,
                              [&](const Project& p) { return !owned_ports.contains(p.port); });
                return true;
            });
        cleanup_children_on_exit(h.ctx);
        pool.wait_idle();
        log::set_capture(nullptr);
    }

    bool logged(const std::string& needle) {
        std::lock_guard g(logs_mu);
        for (const auto& l : logs) {
            if (l.find(needle) != std::string::npos) return true;
        }
        return false;
    }

    fs::path tools() const { return h.paths.data_dir() / "tools"; }
    fs::path go_path() const { return tools() / "go" / "bin" / "go"; }

    // The toolchain's Go is Debian's whole Go root, linked into place.
    void install_debian_go() {
        fs::create_directories(tools());
        fs::create_directory_symlink(kDebianGoRoot, tools() / "go");
    }

    // A stand-in `go` that records its arguments and environment, then behaves per `tail`.
    void install_fake_go(const std::string& tail = "exec sleep 30") {
        fs::create_directories(go_path().parent_path());
        write_script(
            go_path(),
            "#!/bin/sh\n"
            "echo \"$*\" >> \"" +
                (tools() / "go-args").string() +
                "\"\n"
                "{ echo \"PORT=$PORT\"; echo \"GOROOT=$GOROOT\"; echo \"GOPATH=$GOPATH\"; "
                "echo \"PATH=$PATH\"; echo \"PWD=$(pwd)\"; echo \"GOTMPDIR=$GOTMPDIR\"; } > \"" +
                (tools() / "go-env").string() + "\"\n" + tail + "\n");
    }

    // A template of our own in place of the shipped one.
    fs::path use_template() {
        fs::path res = h.paths.root() / "resources";
        fs::create_directories(res / "workspace-go");
        h.paths.set_resource_dir(res);
        h.settings.set("BUILD_SOURCE_DIR", (h.paths.root() / "nowhere" / "src").string());
        return res / "workspace-go";
    }

    PageReply run(std::string_view cmd, json args = json::object()) {
        return call(d, cmd, std::move(args), std::chrono::seconds(120));
    }

    json create(const std::string& name, const std::string& tmpl = "claude") {
        auto r = run("create_project", {{"name", name}, {"template", tmpl}});
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().dump());
        return r ? *r : json();
    }

    // Moves next_port to a port nothing listens on, so servers and port kills stay ours.
    void next_port_free() {
        auto p = free_port();
        owned_ports.insert(p);
        auto r =
            ProjectStore::update(h.ctx, [&](ProjectsFile& f) -> std::expected<bool, ProjectError> {
                f.next_port = p;
                return true;
            });
        ASSERT_TRUE(r.has_value());
    }

    ProjectsFile store() {
        auto f = load_projects(h.ctx);
        EXPECT_TRUE(f.has_value());
        return f ? *f : ProjectsFile{};
    }
};

}  // namespace zorvik::test
