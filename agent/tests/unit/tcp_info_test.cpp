// The device connection table against the real device simulator on 127.0.0.x in a private
// network namespace: start-up connects, lookups, rebuilds, and both liveness tests.
#include "device_link_fixture.h"
#include "log_capture.h"
#include "vesk_paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

namespace {

using namespace device_link;

bool wait_until(const std::function<bool()>& ok, int ms = 3000) {
    for (int i = 0; i < ms / 10; ++i) {
        if (ok()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ok();
}

long elapsed_ms(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 t0)
        .count();
}

bool cloexec_and_nonblocking(int sd) {
    return (::fcntl(sd, F_GETFD) & FD_CLOEXEC) && (::fcntl(sd, F_GETFL) & O_NONBLOCK);
}

// Fills a connection whose device stopped reading until nothing more is taken.
void fill(int sd) {
    const std::string chunk(65536, 'x');
    wait_until([&] { return ::send(sd, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0; }, 5000);
}

TEST(PingOutputRule, LossBeforeThePercentSign) {
    const struct {
        const char* output;
        bool alive;
    } cases[] = {
        {"3 packets transmitted, 3 received, 0% packet loss, time 2003ms\n", true},
        {"3 packets transmitted, 0 received, 100% packet loss, time 2030ms\n", false},
        {"1 packets transmitted, 0 received, +1 errors, 100% packet loss\n", false},
        {"4 packets transmitted, 2 received, 50% packet loss\n", true},
        {"% at the start\n", true},
        {"10% then 100% later\n", true}, // only the first '%' counts
        {"1100%\n", false},
        {"", false},
        {"no sign at all\n", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ping_output_alive(c.output), c.alive) << c.output;
    }
}

class TcpInfoLog : public log_capture {};

// Every option that does not take is logged by name, and a socket that would stay blocking is
// refused: its connect would wait for the TCP time-out.
TEST_F(TcpInfoLog, SocketOptionsThatFailAreLoggedByName) {
    const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int closed = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(tcp, 0);
    ASSERT_GE(udp, 0);
    ASSERT_GE(closed, 0);
    ::close(closed);
    const std::vector<std::string> all = {"SO_KEEPALIVE", "TCP_KEEPIDLE", "TCP_KEEPINTVL",
                                          "TCP_KEEPCNT",  "SO_SNDBUF",    "TCP_NODELAY",
                                          "O_NONBLOCK"};
    const struct {
        const char* name;
        int sd;
        bool usable;
        std::vector<std::string> failed;
    } cases[] = {
        {"a TCP socket takes them all", tcp, true, {}},
        {"a UDP socket has no TCP options",
         udp,
         true,
         {"TCP_KEEPIDLE", "TCP_KEEPINTVL", "TCP_KEEPCNT", "TCP_NODELAY"}},
        {"a closed descriptor takes none", closed, false, all},
    };
    for (const auto& c : cases) {
        take_log();
        EXPECT_EQ(set_socket_options(c.sd), c.usable) << c.name;
        const std::string log = take_log();
        for (const auto& option : all) {
            const bool logged = log.find(" " + option + " error(") != std::string::npos;
            const bool expected =
                std::find(c.failed.begin(), c.failed.end(), option) != c.failed.end();
            EXPECT_EQ(logged, expected) << c.name << ": " << option << "\n" << log;
        }
        if (c.usable) {
            EXPECT_TRUE(::fcntl(c.sd, F_GETFL) & O_NONBLOCK) << c.name;
        }
    }
    // A frame leaves at once instead of waiting for the acknowledgement of the one before.
    int nodelay = 0;
    socklen_t len = sizeof nodelay;
    ASSERT_EQ(::getsockopt(tcp, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
    EXPECT_EQ(nodelay, 1);
    ::close(tcp);
    ::close(udp);
}

TEST_F(TcpInfoLog, PingErrorsAreLoggedWithTheOutput) {
    take_log();
    EXPECT_FALSE(ping_output_alive(""));
    EXPECT_TRUE(logged_once("ERROR", "ping error,the result is !\n"));
    EXPECT_FALSE(ping_output_alive("ping: unknown host\n"));
    EXPECT_TRUE(logged_once("ERROR", "ping error,the result is ping: unknown host\n!\n"));
}

TEST_F(TcpInfoLog, StartUpConnectsEveryAddressInOrderAndTheLookupsFollowTheTable) {
    SKIP_UNLESS_ROOT();
    take_log();
    expect_checks_pass([](checks& check) {
        connected_link link({"127.0.0.2", "127.0.0.4"}, "127.0.0.2;127.0.0.3/127.0.0.4");
        auto& [sim, table] = link;
        const auto first = table.get_sd_byindex(0), second = table.get_sd_byindex(1);
        check(first[0] > 2 && first[1] > 2 && second[0] > 2, "three sockets above stdio");
        check(second[1] == sd_none, "no second address: -2");
        check(table.get_sd_all() == std::vector<int>({first[0], first[1], second[0], second[1]}),
              "get_sd_all in table order");
        for (int sd : {first[0], first[1], second[0]}) {
            check(cloexec_and_nonblocking(sd), "close-on-exec and non-blocking");
        }
        check(table.get_index(first[1]) == 0 && table.get_index(second[0]) == 1, "get_index");
        check(table.get_index(sd_none) == -1 && table.get_index(sd_failed) == -1 &&
                  table.get_index(9999) == -1,
              "no index for -2, -1 or an unknown descriptor");
        check(table.get_ip(first[1]) == "127.0.0.3" && table.get_ip(second[0]) == "127.0.0.4" &&
                  table.get_ip(9999).empty(),
              "get_ip");
        check(table.get_sd_byindex(2) == std::vector<int>({-1, -1}), "index 2 of 2 entries");
        check(accepted(sim, "127.0.0.2"), "the device accepted");
        check(table.checknet_send(first[0]) && !table.checknet_send(first[1]),
              "usable: the first, not the refused second");
        int unknown = 9999;
        table.init_sd(unknown);
        check(unknown == 9999 && table.get_sd_all()[0] == first[0], "unknown sd changes nothing");
    });
    const std::string log = take_log();
    const char* expected[] = {
        "NOTICE [",
        "connect the host which ip is (127.0.0.2) successful!\n",
        "NOTICE [",
        "connect the host which ip is (127.0.0.3) failed!\tPlease check if the device is "
        "turned on!!!\n",
        "NOTICE [",
        "connect the host which ip is (127.0.0.4) successful!\n",
        "ERROR [",
        "get sd by index err!!!index = 2,max index = 1\n"};
    size_t at = 0;
    for (const char* part : expected) {
        at = log.find(part, at);
        ASSERT_NE(at, std::string::npos) << part << "\n" << log;
    }
}

TEST_F(TcpInfoLog, AnEmptyOrInvalidDeviceTextKeepsItsSlotWithoutASocket) {
    SKIP_UNLESS_ROOT();
    take_log();
    expect_checks_pass([](checks& check) {
        connected_link link({"127.0.0.2"}, "127.0.0.2//abc/1.2.3.4;5.6.7.8;9.9.9.9");
        auto& table = link.table;
        check(table.size() == 4, "four device texts, four entries");
        const auto all = table.get_sd_all();
        check(all[0] > 2 && all[1] == sd_none, "device 0: one socket");
        for (size_t i = 2; i < all.size(); ++i) {
            check(all[i] == sd_none, "no socket for slot " + std::to_string(i));
        }
        check(table.rebuild_sd(1, SLOT_A) == sd_none && table.rebuild_sd(2, SLOT_A) == sd_none,
              "a rebuild of an address-less slot makes nothing");
    });
    const std::string log = take_log();
    EXPECT_EQ(log.find("255.255.255.255"), std::string::npos) << log;
    EXPECT_NE(log.find("(127.0.0.2) successful!"), std::string::npos) << log;
    EXPECT_EQ(log.find("failed!"), std::string::npos) << log;
}

TEST(TcpInfo, RebuildKeepsTheDescriptorNumberAndRetriesAFailedSocketByIndex) {
    SKIP_UNLESS_ROOT();
    expect_checks_pass([](checks& check) {
        device_sim sim(port, {"127.0.0.2", "127.0.0.3"});
        configure("127.0.0.2/127.0.0.3");
        Tcp_Info table;
        // No descriptor left for the sockets: both fail, each stays -1 in its own slot.
        rlimit old{};
        ::getrlimit(RLIMIT_NOFILE, &old);
        int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        rlimit tight = old;
        tight.rlim_cur = static_cast<rlim_t>(probe);
        ::close(probe);
        ::setrlimit(RLIMIT_NOFILE, &tight);
        table.init_sd();
        ::setrlimit(RLIMIT_NOFILE, &old);
        check(table.get_sd_all() == std::vector<int>({-1, -2, -1, -2}), "both sockets failed");
        int failed = sd_failed;
        table.init_sd(failed);
        check(failed == sd_failed && table.get_sd_all()[2] == sd_failed,
              "-1 names no socket: nothing rebuilt");
        const int second = table.rebuild_sd(1, SLOT_A);
        check(second > 2 && table.get_sd_byindex(0)[0] == sd_failed,
              "rebuilt by index: only device 1");
        check(accepted(sim, "127.0.0.3"), "device 1 reached");
        const int first = table.rebuild_sd(0, SLOT_A);
        check(accepted(sim, "127.0.0.2"), "device 0 reached");
        // The device resets; the rebuilt socket has the same number, and is a new connection.
        sim.command("reset 127.0.0.2", "127.0.0.2 reset-all 1");
        check(wait_until([&] { return !table.checknet_reconnect(first); }), "reset: not alive");
        int sd = first;
        table.init_sd(sd);
        check(sd == first && table.get_sd_byindex(0)[0] == first, "same number after rebuild");
        check(accepted(sim, "127.0.0.2"), "reconnected");
        check(wait_until([&] { return table.checknet_send(sd); }), "usable again");
        check(cloexec_and_nonblocking(sd), "the new socket is close-on-exec and non-blocking too");
        check(table.get_index(sd) == 0 && table.get_ip(sd) == "127.0.0.2", "same device");
    });
}

TEST(TcpInfo, AHandshakeInProgressIsLeftToFinish) {
    SKIP_UNLESS_ROOT();
    expect_checks_pass([](checks& check) {
        // Packets to 10.9.9.0/24 vanish: the connect stays in its handshake.
        if (vesk_run({"ip", "route", "add", "10.9.9.0/24", "dev", "lo"}).status != 0) {
            check(false, "cannot add the route");
            return;
        }
        configure("10.9.9.2");
        Tcp_Info table;
        table.init_sd();
        const int sd = table.get_sd_byindex(0)[0];
        uint64_t generation = 0;
        {
            Tcp_Info::held_sd before(table, 0, SLOT_A);
            generation = before.generation;
        }
        check(!table.checknet_reconnect(sd), "not alive while connecting");
        check(table.rebuild_sd(0, SLOT_A) == sd, "same socket");
        Tcp_Info::held_sd after(table, 0, SLOT_A);
        check(after.generation == generation, "the connect in progress was not replaced");
    });
}

TEST(TcpInfo, LivenessOfALiveAndOfAStuckDevice) {
    SKIP_UNLESS_ROOT();
    expect_checks_pass([](checks& check) {
        connected_link link({"127.0.0.2"}, "127.0.0.2", {"--rcvbuf", "4096"},
                            {{KEY_CHECKNET_PING, "no"}, {KEY_OOB_TIMEOUT_TIMES, "5"}});
        auto& [sim, table] = link;
        int sd = table.get_sd_byindex(0)[0];
        check(wait_until([&] { return table.checknet_send(sd); }), "usable");
        long ms = elapsed_ms([&] { check(table.checknet_reconnect(sd), "urgent probe: alive"); });
        check(ms < 50, "a live device answers at once: " + std::to_string(ms) + " ms");
        check(sim.command("urgent 127.0.0.2", "127.0.0.2 urgent 1"), "the device took the byte");

        sim.command("stop 127.0.0.2", "127.0.0.2 stopped");
        fill(sd);
        check(!table.checknet_send(sd), "unacknowledged data: not usable");
        ms = elapsed_ms([&] { check(!table.checknet_reconnect(sd), "stuck: not alive"); });
        check(ms >= 45 && ms < 150, "OOB_TIMEOUT_TIMES 5: " + std::to_string(ms) + " ms");
        global_cfg::Instance()->parse(KEY_OOB_TIMEOUT_TIMES, "0");
        ms = elapsed_ms([&] { check(!table.checknet_reconnect(sd), "still stuck"); });
        check(ms >= 190 && ms < 350, "0 counts as 20: " + std::to_string(ms) + " ms");

        // The ping probe through the real script: the address answers.
        global_cfg::Instance()->parse(KEY_CHECKNET_PING, "yes");
        check(table.checknet_reconnect(sd), "ping probe: alive");
        int none = sd_none;
        check(!table.checknet_reconnect(none) && !table.checknet_send(none), "-2: neither");
    });
}

// The urgent bytes the device has taken so far, or -1.
long urgent_taken(device_sim& sim, const std::string& address) {
    const std::string prefix = address + " urgent ";
    std::string line;
    if (!sim.command("urgent " + address) || !sim.wait_for([&](const std::string& l) {
            return l.rfind(prefix, 0) == 0 && !(line = l).empty();
        })) {
        return -1;
    }
    return std::stol(line.substr(prefix.size()));
}

// The connection watch asks about each socket twice per pass: one probe answers both, as long as
// the slot holds the same socket; the TCP state is read afresh every time.
TEST(TcpInfo, OneProbePerSocketAndPassUntilTheSocketIsReplaced) {
    SKIP_UNLESS_ROOT();
    expect_checks_pass([](checks& check) {
        connected_link link({"127.0.0.2"}, "127.0.0.2", {}, {{KEY_CHECKNET_PING, "no"}});
        auto& [sim, table] = link;
        int sd = table.get_sd_byindex(0)[0];
        check(wait_until([&] { return table.checknet_send(sd); }), "usable");
        auto taken_becomes = [&](long n) {
            return wait_until([&] { return urgent_taken(sim, "127.0.0.2") == n; });
        };
        {
            pass_probes pass;
            check(table.checknet_reconnect(sd, pass), "alive");
            check(table.checknet_reconnect(sd, pass), "still alive within the pass");
            check(taken_becomes(1), "one urgent byte for both questions");

            sim.command("reset 127.0.0.2", "127.0.0.2 reset-all 1");
            check(wait_until([&] { return !table.checknet_reconnect(sd, pass); }),
                  "a connection reset within the pass is dead at once");
            const int before = sd;
            table.init_sd(sd);
            check(sd == before && accepted(sim, "127.0.0.2"), "rebuilt under the same number");
            check(wait_until([&] { return table.checknet_send(sd); }), "usable again");
            check(table.checknet_reconnect(sd, pass), "the new socket is probed: alive");
            check(table.checknet_reconnect(sd, pass), "and answered from the pass after that");
            check(taken_becomes(2), "one urgent byte for the new socket");
        }
        pass_probes next;
        check(table.checknet_reconnect(sd, next), "the next pass probes again");
        check(taken_becomes(3), "its own urgent byte");
        check(table.checknet_reconnect(sd) && taken_becomes(4), "outside a pass every call probes");
    });
}

// Ping's summary with the round-trip times cut off.
std::string without_rtt(const std::string& text) {
    const auto rtt = text.find("rtt min/avg/max/mdev = ");
    return rtt == std::string::npos ? text : text.substr(0, rtt);
}

TEST(ChecknetScript, OutputAndRefusedArguments) {
    SKIP_UNLESS_ROOT();
    expect_checks_pass([](checks& check) {
        vesk_run({"ip", "route", "add", "10.9.9.0/24", "dev", "lo"});
        vesk_run({"ip", "route", "add", "unreachable", "10.8.0.0/16"});
        const struct {
            std::vector<std::string> args;
            int alive; // 1 alive, 0 not, -1 refused (no output, status 2)
        } cases[] = {
            {{"127.0.0.2"}, 1},
            {{"10.9.9.2"}, 0},  // no answer: 100% loss
            {{"10.77.0.1"}, 0}, // no route: nothing printed
            {{"10.8.1.1"}, 0},  // a route that refuses
            {{"1.2.3.4;id"}, -1},
            {{"1.2.3"}, -1},
            {{"256.1.1.1"}, -1},
            {{"01.2.3.4"}, -1},
            {{"1.2.3.4."}, -1},
            {{"1.2.3.1000"}, -1},
            {{"1..2.3"}, -1},
            {{"-c"}, -1},
            {{""}, -1},
            {{"127.0.0.1 127.0.0.2"}, -1},
            {{"127.0.0.1", "127.0.0.2"}, -1},
            {{}, -1},
        };
        for (const auto& c : cases) {
            std::vector<std::string> argv = {vesk_paths::checknet_script};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            const run_result res = vesk_run(argv);
            const std::string name = c.args.empty() ? "(none)" : c.args[0];
            if (c.alive < 0) {
                check(res.status == 2 && res.output.empty(), "refused: " + name);
                continue;
            }
            check(ping_output_alive(res.output) == (c.alive == 1), name + ": " + res.output);
            // The same status and text as ping itself gives, round-trip times aside.
            const run_result ping = vesk_run_quiet({"/usr/bin/env", "LC_ALL=C", "ping", "-n", "-q",
                                                    "-c", "1", "-W", "1", "--", c.args[0]});
            check(res.status == ping.status && without_rtt(res.output) == without_rtt(ping.output),
                  name + ": ping gave " + std::to_string(ping.status) + " " + ping.output +
                      ", the script " + std::to_string(res.status) + " " + res.output);
        }
    });
}

} // namespace
