/*
 * Tests the process-killing helpers against real child processes started with spawn, mostly sleep,
 * sh and perl. may_signal decides which pids can be signalled at all. kill_process_tree kills a
 * root, its group and the descendants find_descendants reports. kill_process_on_port and
 * kill_processes_on_ports kill what find_port_listeners reports. Process trees and sockets appear
 * asynchronously, so the tests poll with eventually. Most tests also keep a bystander process
 * running to show that nothing outside the target was hit.
 */
#include "utils/platform/kill.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <fstream>
#include <thread>

#include "support/support.hpp"
#include "utils/process.hpp"

namespace zorvik {
namespace {

bool running(pid_t pid) { return !test::process_gone(pid); }

// The condition is polled every 20 ms until the deadline, then tried once more. It therefore runs
// at least once even with a zero timeout, and a condition that turns true right at the end still
// counts.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

// A failed spawn is recorded as a non-fatal failure and yields a default Child, so the test keeps
// running. The output streams go to /dev/null so children write nothing into the test log.
Child start(std::vector<std::string> argv, bool own_group = false) {
    SpawnOptions o;
    o.argv = std::move(argv);
    o.new_process_group = own_group;
    o.out = Stdio::Null;
    o.err = Stdio::Null;
    auto c = spawn(o);
    EXPECT_TRUE(c.has_value());
    return c ? std::move(*c) : Child();
}

// perl is on every Debian system; its socket module gives real listeners and clients.
Child perl(const std::string& code) { return start({"perl", "-MIO::Socket::IP", "-e", code}); }

// 0 and values that become negative as a pid_t would address groups or every process of the user.
// Values above INT32_MAX are refused because they do not fit a pid_t. INT32_MAX itself is accepted
// as an in-range pid even though no such process exists.
TEST(KillGuards, RefuseProcessesThatMustNeverBeSignalled) {
    Child harmless = start({"sleep", "30"});
    const std::pair<std::uint64_t, bool> cases[] = {
        {0, false},
        {1, false},
        {static_cast<std::uint64_t>(::getpid()), false},
        {static_cast<std::uint64_t>(INT32_MAX) + 1, false},
        {0xFFFFFFFFull, false},  // would be -1 as a pid_t: every process of the user
        {0xFFFFFFFEull, false},  // would be -2: the process group 2
        {1ull << 40, false},
        {static_cast<std::uint64_t>(INT32_MAX), true},
        {static_cast<std::uint64_t>(harmless.pid()), true},
    };
    for (const auto& [pid, allowed] : cases) EXPECT_EQ(may_signal(pid), allowed) << pid;
}

TEST(KillGuards, TheAppsOwnPidAndGroupSurvive) {
    // A child in the app's own process group: its group is the app's, which must not be hit.
    Child same_group = start({"sleep", "30"});
    // The child was spawned without its own group, so it shares the test process's group. That
    // group is the one that must not be signalled.
    ASSERT_EQ(::getpgid(same_group.pid()), ::getpgrp());
    kill_process_tree(static_cast<std::uint32_t>(::getpid()));
    kill_process_tree(static_cast<std::uint32_t>(same_group.pid()));
    // A value from wait_for means the child exited: it was killed even though its group was
    // spared.
    EXPECT_TRUE(same_group.wait_for(std::chrono::seconds(10)).has_value());
    EXPECT_TRUE(running(::getpid()));
}

TEST(KillProcessTree, KillsTheRootItsGroupAndDescendantsInOtherGroups) {
    // One background child in the root's group, one that left it with setsid, one grandchild.
    Child root = start(
        {"/bin/sh", "-c", "sleep 30 & setsid sleep 30 & sh -c 'sleep 30 & wait' & wait"}, true);
    // The root is spawned as its own group leader, which separates its group from the test's. The
    // setsid sleep leaves that group, so only the descendant walk can reach it.
    std::vector<pid_t> tree;
    ASSERT_TRUE(eventually([&] {
        tree = find_descendants(root.pid());
        return tree.size() == 4;  // sleep, setsid sleep, sh and its sleep
    })) << tree.size();
    // The bystander gets its own group, so neither a group kill nor the descendant walk from root
    // can hit it.
    Child bystander = start({"sleep", "30"}, true);

    kill_process_tree(static_cast<std::uint32_t>(root.pid()));
    EXPECT_TRUE(root.wait_for(std::chrono::seconds(10)).has_value());
    // The pids were collected before the kill, because afterwards find_descendants would find
    // nothing to check.
    for (pid_t pid : tree) EXPECT_TRUE(eventually([&] { return !running(pid); })) << pid;
    EXPECT_TRUE(running(bystander.pid()));
}

TEST(KillProcessTree, DescendantsComeDepthFirstInDiscoveryOrder) {
    // The shell forks the inner sh first and the sleep second, so the result is expected as [inner
    // sh, outer sleep, inner sh's sleep].
    Child root = start({"/bin/sh", "-c", "sh -c 'sleep 30 & wait' & sleep 30 & wait"}, true);
    std::vector<pid_t> tree;
    ASSERT_TRUE(eventually([&] {
        tree = find_descendants(root.pid());
        return tree.size() == 3;
    }));
    // tree[0] is the older child; its own child is found only after the younger sibling.
    pid_t inner = tree[0];
    // The grandchild's pid is found separately, by asking for the inner sh's own descendants.
    auto inner_children = find_descendants(inner);
    ASSERT_EQ(inner_children.size(), 1u);
    EXPECT_EQ(tree[2], inner_children[0]);
    // The kill here only cleans up the tree the test started.
    kill_process_tree(static_cast<std::uint32_t>(root.pid()));
}

// For the IPv4 and then the IPv6 wildcard address, the server accepts one connection and keeps it.
// The port then has a listener and an established client, and only the listener's owner may be
// killed.
TEST(KillProcessOnPort, KillsListenersOnlyAndWaitsUntilThePortIsFree) {
    test::TempPaths paths;
    for (const char* host : {"0.0.0.0", "::"}) {
        // A result of 0 is taken to mean no free port could be found.
        std::uint16_t port = test::free_port();
        ASSERT_NE(port, 0);
        std::string p = std::to_string(port);
        Child server = perl("my $s = IO::Socket::IP->new(LocalHost => '" + std::string(host) +
                            "', LocalPort => " + p +
                            ", Listen => 5, ReuseAddr => 1) or die; my $c = $s->accept; sleep 30;");
        // The wait ends only when the server is the sole listener, so a leftover listener fails
        // the case.
        ASSERT_TRUE(eventually([&] {
            return find_port_listeners(port) == std::vector<pid_t>{server.pid()};
        })) << host;
        // The client says when it is connected: one that connects only after the kill would
        // fail to, and look like a killed client.
        const fs::path connected = paths.root() / (std::string("connected-") + host);
        Child client = perl("my $c = IO::Socket::IP->new(PeerHost => 'localhost', PeerPort => " +
                            p + ") or die; open(my $f, '>', '" + connected.string() +
                            "') or die; close($f); sleep 30;");
        ASSERT_TRUE(eventually([&] { return fs::exists(connected); })) << host;
        // A connected client is not reported as a listener, even though its connection uses this
        // port.
        EXPECT_EQ(find_port_listeners(port), std::vector<pid_t>{server.pid()}) << host;

        // The call is expected to return only once the port is free, so the check below runs at
        // once without polling.
        kill_process_on_port(port);
        EXPECT_TRUE(find_port_listeners(port).empty()) << host;
        EXPECT_TRUE(server.wait_for(std::chrono::seconds(10)).has_value()) << host;
        // No value from try_wait means the client process is still running.
        EXPECT_FALSE(client.try_wait().has_value()) << host << ": a connected client was killed";
    }
}

TEST(KillProcessOnPort, SeveralPortsAtOnceKillTheirListenersOnly) {
    auto listen = [](std::uint16_t port) {
        return perl("my $s = IO::Socket::IP->new(LocalHost => '127.0.0.1', LocalPort => " +
                    std::to_string(port) + ", Listen => 5, ReuseAddr => 1) or die; sleep 30;");
    };
    std::uint16_t a = test::free_port(), b = test::free_port(), spared = test::free_port();
    Child on_a = listen(a), on_b = listen(b), bystander = listen(spared);
    ASSERT_TRUE(eventually([&] {
        return !find_port_listeners(a).empty() && !find_port_listeners(b).empty() &&
               !find_port_listeners(spared).empty();
    }));
    // The unused port in the middle of the list is skipped without stopping the kills for the
    // ports after it.
    std::vector<std::uint16_t> ports{a, test::free_port(), b};
    kill_processes_on_ports(ports);
    EXPECT_TRUE(find_port_listeners(a).empty());
    EXPECT_TRUE(find_port_listeners(b).empty());
    EXPECT_TRUE(on_a.wait_for(std::chrono::seconds(10)) && on_b.wait_for(std::chrono::seconds(10)));
    EXPECT_EQ(find_port_listeners(spared), std::vector<pid_t>{bystander.pid()});
    // An empty list is a no-op, which the still-running bystander confirms.
    kill_processes_on_ports({});
    EXPECT_FALSE(bystander.try_wait().has_value());
}

TEST(KillProcessOnPort, AnUnusedPortKillsNothing) {
    Child bystander = start({"sleep", "30"});
    // With no listener on the port, the call returns without killing anything.
    kill_process_on_port(test::free_port());
    EXPECT_FALSE(bystander.try_wait().has_value());
}

}  // namespace
}  // namespace zorvik
