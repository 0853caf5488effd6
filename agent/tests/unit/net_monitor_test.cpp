// The connection monitor: the whitelist rules as a table, and real connections on 127.0.0.x in a
// private network namespace, sampled by the real pipeline and cut by the real discon.sh.
#include "common.h"
#include "isolated_child.h"
#include "log_capture.h"
#include "net_monitor.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>

namespace {

cfg_st whitelist(const std::string& value) {
    cfg_st cfg;
    parse_cfg_value(cfg, KEY_IP_WHITELIST, value);
    return cfg;
}

struct judge_case {
    const char* whitelist;
    const char* line; // proto:local:lport:peer:pport:owner
    int allowed;
};

TEST(JudgeIport, AddressPortRules) {
    const judge_case cases[] = {
        {"", "tcp:10.0.0.2:22:10.0.0.9:5000:1/x", 0},
        {"", "tcp:127.0.0.1:22:10.0.0.9:5000:1/x", 1},   // loopback on either side
        {"", "tcp:10.0.0.9:22:127.0.0.100:5000:1/x", 1}, // the test is a substring test
        {"", "tcp:10.0.0.9:22:10.0.0.9:5000:1/x", 1},    // same local and peer address
        {"tcp,10.0.0.9,5000", "tcp:10.0.0.2:22:10.0.0.9:5000:1/x", 1},
        {"tcp,10.0.0.9,5000", "tcp:10.0.0.2:22:10.0.0.9:5001:1/x", 0},
        {"tcp,10.0.0.9,5000", "tcp:10.0.0.2:22:10.0.0.8:5000:1/x", 0},      // single address only
        {"tcp,10.0.0.9,5000", "udp:10.0.0.2:22:10.0.0.9:5000:1/x", 0},      // protocol must match
        {"TCP,10.0.0.9,5000", "tcp:10.0.0.2:22:10.0.0.9:5000:1/x", 0},      // netstat prints tcp
        {"tcp,10.0.0.1-10.0.1.255,0", "tcp:10.0.0.2:22:10.0.1.7:1:1/x", 1}, // 0,0: any port
        {"tcp,10.0.0.1-10.0.1.255,0", "tcp:10.0.0.2:22:10.0.2.0:1:1/x", 0},
        {"tcp,10.0.0.1-10.0.1.255,100-200", "tcp:10.0.0.2:22:10.0.0.200:100:1/x", 1},
        {"tcp,10.0.0.1-10.0.1.255,100-200", "tcp:10.0.0.2:22:10.0.0.200:200:1/x", 1},
        {"tcp,10.0.0.1-10.0.1.255,100-200", "tcp:10.0.0.2:22:10.0.0.200:201:1/x", 0},
        {"tcp,9.0.0.1,80;tcp,10.0.0.9,0", "tcp:10.0.0.2:22:10.0.0.9:9:1/x", 1}, // later item
        {"tcp,1.2.3.4;tcp,10.0.0.9,80", "tcp:10.0.0.2:22:10.0.0.9:80:1/x", 1},  // bad piece skipped
        {"tcp,,80;tcp,10.0.0.9,80", "tcp:10.0.0.2:22:10.0.0.9:80:1/x", 0},      // list ends there
    };
    for (const auto& c : cases) {
        EXPECT_EQ(judge_iport(split(c.line, ':'), whitelist(c.whitelist)), c.allowed)
            << c.whitelist << " / " << c.line;
    }
}

TEST(IsValidNetinfo, OwnerMustBeALiveProcess) {
    const std::string self = std::to_string(::getpid()) + "/unit";
    const struct {
        std::string owner;
        bool valid;
    } cases[] = {
        {self, true},    {"-", false}, {"", false}, {"1234", false}, {"4194305/gone", false},
        {"abc/x", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_netinfo({"tcp", "10.0.0.2", "22", "10.0.0.9", "5", c.owner}), c.valid)
            << c.owner;
    }
}

class NetLineParse : public log_capture {};

TEST_F(NetLineParse, MalformedLinesAreSkipped) {
    msg_st msg;
    std::string peer;
    EXPECT_EQ(parse_network_traffic_info("tcp", msg, peer), -1);
    EXPECT_EQ(parse_network_traffic_info("tcp6:::1:22:::1:5:1/x", msg, peer), -1);
    take_log();
    EXPECT_EQ(parse_network_traffic_info("tcp:10.0.0.2:22:10.0.0.9", msg, peer), -1);
    EXPECT_NE(take_log().find("origin_net_info(tcp:10.0.0.2:22:10.0.0.9) error\n"),
              std::string::npos);
    EXPECT_EQ(parse_network_traffic_info("tcp:10.0.0.2:22:10.0.0.9:5:-", msg, peer), -1);
    EXPECT_NE(take_log().find("netinfo is invalid!!!\n"), std::string::npos);
}

// ---- real connections in a private network namespace ----

int tcp_socket(int family = AF_INET) {
    const int s = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    return s;
}

sockaddr_in v4(const char* ip, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

int listener(const char* ip, int port) {
    const int s = tcp_socket();
    auto a = v4(ip, port);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(s, 16);
    return s;
}

// An IPv6 socket that also takes IPv4 connections (they print as tcp6).
int dual_listener(int port) {
    const int s = tcp_socket(AF_INET6);
    const int zero = 0;
    ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    a.sin6_addr = in6addr_any;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(s, 16);
    return s;
}

int connect_from(const char* local, int lport, const char* peer, int pport) {
    const int s = tcp_socket();
    auto l = v4(local, lport);
    auto p = v4(peer, pport);
    ::bind(s, reinterpret_cast<sockaddr*>(&l), sizeof l);
    return ::connect(s, reinterpret_cast<sockaddr*>(&p), sizeof p) == 0 ? s : -1;
}

// "peer:port" of every record, sorted; each record checked for its kind and protocol.
std::string reported() {
    std::set<std::string> seen;
    for (const auto& m : isolated::drain()) {
        char peer[INET_ADDRSTRLEN] = {}, local[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &m.desip, peer, sizeof peer);
        ::inet_ntop(AF_INET, &m.srcip, local, sizeof local);
        std::string s = std::string(peer) + ":" + std::to_string(m.desport);
        if (m.type != EV_ILLEGAL_CONNECTION || std::string(m.operation_result) != "TCP" ||
            m.srcport == 0 || local[0] == 0) {
            s += "(bad record)";
        }
        seen.insert(s);
    }
    std::string out;
    for (const auto& s : seen) {
        out += s + " ";
    }
    return out;
}

// Connections: 127.0.0.6:40001 -> 127.0.0.5:7000 (accepted); 127.0.0.20:40002 -> the dual-stack
// 127.0.0.21:7100 (accepted, the server side prints as tcp6); 127.0.0.30:40003 -> 127.0.0.31:7200
// never accepted (its server side has no owner yet); 127.0.0.7:40004 -> 127.0.0.7:7300 (same
// address); 127.0.0.40:40005 -> 127.0.0.1:7400 (loopback).
struct connections {
    std::vector<int> fds;
    int client_cut_probe = -1; // the client of 127.0.0.5:7000
    int loopback_client = -1;
    connections() {
        const int l1 = listener("127.0.0.5", 7000), l2 = dual_listener(7100),
                  l3 = listener("127.0.0.31", 7200), l4 = listener("127.0.0.7", 7300),
                  l5 = listener("127.0.0.1", 7400);
        fds = {l1, l2, l3, l4, l5};
        client_cut_probe = connect_from("127.0.0.6", 40001, "127.0.0.5", 7000);
        const int c2 = connect_from("127.0.0.20", 40002, "127.0.0.21", 7100);
        const int c3 = connect_from("127.0.0.30", 40003, "127.0.0.31", 7200);
        const int c4 = connect_from("127.0.0.7", 40004, "127.0.0.7", 7300);
        loopback_client = connect_from("127.0.0.40", 40005, "127.0.0.1", 7400);
        fds.insert(fds.end(), {client_cut_probe, c2, c3, c4, loopback_client});
        for (int l : {l1, l2, l4, l5}) {
            fds.push_back(::accept4(l, nullptr, nullptr, SOCK_CLOEXEC));
        }
    }
};

// The unreported connections are the ones the rules allow; everything else must appear.
constexpr const char* all_unlisted =
    "127.0.0.20:40002 127.0.0.21:7100 127.0.0.31:7200 127.0.0.5:7000 127.0.0.6:40001 ";

struct pass_case {
    const char* whitelist;
    const char* expected;
};

TEST(NetTrafficPass, RealConnectionsAgainstTheWhitelist) {
    SKIP_UNLESS_ROOT();
    const pass_case cases[] = {
        {"IP_WHITELIST=", all_unlisted},
        {"IP_WHITELIST=tcp,127.0.0.5,7000",
         "127.0.0.20:40002 127.0.0.21:7100 127.0.0.31:7200 127.0.0.6:40001 "},
        {"IP_WHITELIST=tcp,127.0.0.5-127.0.0.6,0",
         "127.0.0.20:40002 127.0.0.21:7100 127.0.0.31:7200 "},
        {"IP_WHITELIST=TCP,127.0.0.5-127.0.0.6,0", all_unlisted},
        {"IP_WHITELIST=tcp,127.0.0.5,7001-8000", all_unlisted},
        // the dual-stack connection is judged as the IPv4 connection it is, both ways
        {"IP_WHITELIST=tcp,127.0.0.20-127.0.0.21,0",
         "127.0.0.31:7200 127.0.0.5:7000 127.0.0.6:40001 "},
        {"IP_WHITELIST=tcp,127.0.0.0-127.0.0.255,0", ""},
    };
    const auto r = isolated::run([&] {
        connections conns;
        std::string out;
        for (const auto& c : cases) {
            global_cfg::Instance()->apply_lines({c.whitelist}, true);
            const int n = net_traffic_pass("yes");
            out += c.whitelist + std::string(" => ") + std::to_string(n) + " " + reported() + "\n";
        }
        return out;
    });
    std::string expected;
    for (const auto& c : cases) {
        const std::string e = c.expected;
        const auto words = std::count(e.begin(), e.end(), ' ');
        expected += c.whitelist + std::string(" => ") + std::to_string(words) + " " + e + "\n";
    }
    EXPECT_EQ(r.text, expected);
}

bool is_cut(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 500) <= 0) {
        return false;
    }
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) < 0 && (errno == ECONNABORTED || errno == ECONNRESET);
}

TEST(NetTrafficPass, IllConPermitNoCutsTheUnlistedConnections) {
    SKIP_UNLESS_ROOT();
    const auto r = isolated::run([] {
        connections conns;
        global_cfg::Instance()->apply_lines({"IP_WHITELIST=tcp,127.0.0.20-127.0.0.31,0"}, true);
        const int n = net_traffic_pass("no");
        std::string out = "found " + std::to_string(n) + " " + reported() + "\n";
        out +=
            std::string("unlisted cut: ") + (is_cut(conns.client_cut_probe) ? "yes" : "no") + "\n";
        out +=
            std::string("loopback cut: ") + (is_cut(conns.loopback_client) ? "yes" : "no") + "\n";
        out += "next pass " + std::to_string(net_traffic_pass("no")) + "\n";
        return out;
    });
    EXPECT_EQ(r.text, "found 2 127.0.0.5:7000 127.0.0.6:40001 \n"
                      "unlisted cut: yes\nloopback cut: no\nnext pass 0\n");
}

} // namespace
