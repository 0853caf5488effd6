// The listening-port monitor: the PROCESS, PORT_WHITELIST and PORT_BLACKLIST rules as a table,
// and real listeners held by processes of chosen names, listed by the real cycle_send.sh.
#include "isolated_child.h"
#include "log_capture.h"
#include "port_monitor.h"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>

namespace {

TEST(WhiteProcess, NameEqualsAnEntryOrIsTheKernelsCutOfIt) {
    const struct {
        const char* name;
        std::vector<std::string> entries;
        bool white;
    } cases[] = {
        {"sshd", {"sshd"}, true},
        {"ssh", {"sshd"}, false}, // a shorter name is not the entry
        {"s", {"sshd"}, false},
        {"", {"sshd"}, false}, // an empty name whitelists nothing
        {"", {""}, false},
        {"sshd2", {"sshd"}, false},
        {"sshd", {"nginx", "sshd"}, true},
        {"systemd-resolve", {"systemd-resolved"}, true}, // 15 characters: the kernel cut it there
        {"systemd-resolve", {"systemd-resolve"}, true},
        {"systemd-resolv", {"systemd-resolved"}, false},
        {"systemd-resolve", {"systemd-timesyncd"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_white_process(c.name, c.entries), c.white) << c.name;
    }
}

cfg_st rules(const char* process, const char* white, const char* black) {
    cfg_st cfg;
    parse_cfg_value(cfg, KEY_PROCESS, process);
    parse_cfg_value(cfg, KEY_PORT_WHITELIST, white);
    parse_cfg_value(cfg, KEY_PORT_BLACKLIST, black);
    return cfg;
}

class PortLine : public log_capture {};

TEST_F(PortLine, RulesAndRecord) {
    const struct {
        const char* process;
        const char* white;
        const char* black;
        const char* text;
        const char* record; // "" when allowed
    } cases[] = {
        {"", "", "", "tcp 0.0.0.0 22 LISTEN 0 128 7 sshd", "TCP 22"},
        {"sshd", "", "", "tcp 0.0.0.0 22 LISTEN 0 128 7 sshd", ""},
        {"sshd", "", "", "tcp 0.0.0.0 22 LISTEN 0 128 7 ssh", "TCP 22"},
        {"", "20-30", "", "udp6 :: 25 UNCONN 0 0 7 x", ""},
        {"", "20-30", "", "udp6 :: 31 UNCONN 0 0 7 x", "UDP6 31"},
        {"", "22,ssh", "", "tcp 0.0.0.0 22 LISTEN 0 128 7 x", ""},
        {"sshd", "22", "22", "tcp 0.0.0.0 22 LISTEN 0 128 7 sshd", "TCP 22"}, // black wins
        {"", "0-65535", "", "tcp 0.0.0.0 http LISTEN 0 128 7 x", "TCP -1"},   // port not a number
        {"Web Content", "", "", "tcp 0.0.0.0 80 LISTEN 0 128 7 Web Content", ""},
        {"Web", "", "", "tcp 0.0.0.0 80 LISTEN 0 128 7 Web Content", "TCP 80"},
    };
    for (const auto& c : cases) {
        msg_st msg;
        const int r = parse_port_info(c.text, msg, rules(c.process, c.white, c.black));
        EXPECT_EQ(r, *c.record ? 0 : -1) << c.text;
        if (r == 0) {
            EXPECT_EQ(msg.type, EV_LISTENING_PORT);
            EXPECT_STREQ(msg.operation_result, c.record) << c.text;
        }
    }
    take_log();
    msg_st msg;
    EXPECT_EQ(parse_port_info("tcp 0.0.0.0  22 LISTEN 0 128", msg, rules("", "", "")), -1);
    const std::string log = take_log();
    EXPECT_NE(log.find("ERROR ["), std::string::npos) << log;
    EXPECT_NE(log.find("] origin_port_info(tcp 0.0.0.0  22 LISTEN 0 128) error\n"),
              std::string::npos)
        << log;
}

// ---- real listeners in a private network namespace ----

// A process named `name` holding a TCP listener on 127.0.0.5:port, until killed.
pid_t named_listener(const char* name, int port) {
    int ready[2];
    if (::pipe(ready) != 0) {
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_NAME, name);
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.5", &a.sin_addr);
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(s, 4);
        (void)!::write(ready[1], "x", 1);
        for (;;) {
            ::pause();
        }
    }
    char c;
    (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
    ::close(ready[1]);
    return pid;
}

// The records, sorted (the listing's order is the kernel's).
std::string reported() {
    std::vector<std::string> seen;
    for (const auto& m : isolated::drain()) {
        seen.push_back(std::string(m.operation_result) +
                       (m.type == EV_LISTENING_PORT ? ";" : "(bad);"));
    }
    std::sort(seen.begin(), seen.end());
    std::string out;
    for (const auto& s : seen) {
        out += s;
    }
    return out;
}

TEST(PortPass, RealListenersAgainstTheRules) {
    SKIP_UNLESS_ROOT();
    const struct {
        const char* process;
        const char* white;
        const char* black;
        const char* expected; // sorted
    } cases[] = {
        {"PROCESS=", "PORT_WHITELIST=", "PORT_BLACKLIST=", "TCP 2222;TCP 2223;TCP 2224;TCP 2225;"},
        {"PROCESS=sshd", "PORT_WHITELIST=", "PORT_BLACKLIST=", "TCP 2223;TCP 2224;TCP 2225;"},
        {"PROCESS=averyveryverylongname",
         "PORT_WHITELIST=", "PORT_BLACKLIST=", "TCP 2222;TCP 2223;TCP 2224;"},
        {"PROCESS=sshd", "PORT_WHITELIST=2223-2224", "PORT_BLACKLIST=", "TCP 2225;"},
        {"PROCESS=sshd;ssh;sshd2", "PORT_WHITELIST=2225,x", "PORT_BLACKLIST=2222", "TCP 2222;"},
    };
    const auto r = isolated::run([&] {
        std::vector<pid_t> held = {named_listener("sshd", 2222), named_listener("ssh", 2223),
                                   named_listener("sshd2", 2224),
                                   named_listener("averyveryverylongname", 2225)};
        std::string out;
        for (const auto& c : cases) {
            global_cfg::Instance()->apply_lines({c.process, c.white, c.black}, true);
            const int n = port_pass();
            out += std::to_string(n) + " " + reported() + "\n";
        }
        // A listing that fails leaves the last list in place: the pass is skipped, not judged.
        std::ofstream(vesk_paths::cycle_send_script) << "#!/bin/sh\nexit 3\n";
        out += "failed " + std::to_string(port_pass()) + " " + reported() + "\n";
        for (pid_t p : held) {
            ::kill(p, SIGKILL);
        }
        return out;
    });
    std::string expected;
    for (const auto& c : cases) {
        const std::string e = c.expected;
        expected += std::to_string(std::count(e.begin(), e.end(), ';')) + " " + e + "\n";
    }
    expected += "failed -1 \n";
    EXPECT_EQ(r.text, expected);
}

TEST(CycleSend, ListsProtocolsAndReplacesItsFileWhole) {
    SKIP_UNLESS_ROOT();
    const auto r = isolated::run([] {
        ::prctl(PR_SET_NAME, "holder");
        const int t6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0),
                  u = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 a6{};
        a6.sin6_family = AF_INET6;
        a6.sin6_port = htons(2300);
        ::bind(t6, reinterpret_cast<sockaddr*>(&a6), sizeof a6);
        ::listen(t6, 1);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(2301);
        ::bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // A link planted at the file's name is replaced, not followed.
        ::symlink("/tmp/elsewhere", vesk_paths::process_log);
        const int status =
            vesk_run({vesk_paths::cycle_send_script, vesk_paths::process_log}).status;
        std::vector<std::string> lines;
        std::string out = "status " + std::to_string(status) + "\n";
        struct stat st;
        out += ::lstat("/tmp/elsewhere", &st) == 0 ? "followed\n" : "";
        if (::lstat(vesk_paths::process_log, &st) == 0) {
            out += "mode " + std::to_string(st.st_mode & 07777) +
                   (S_ISREG(st.st_mode) ? " file\n" : "\n");
        }
        std::ifstream in(vesk_paths::process_log);
        const std::string self = std::to_string(::getpid());
        for (std::string line; std::getline(in, line);) {
            const auto at = line.find(" " + self + " ");
            out += (at == std::string::npos
                        ? line
                        : line.substr(0, at) + " PID" + line.substr(at + self.size() + 1)) +
                   "\n";
        }
        return out;
    });
    EXPECT_EQ(r.text, "status 0\nmode 384 file\n"
                      "NetPortListen: udp 0.0.0.0 2301 UNCONN 0 0 PID holder\n"
                      "NetPortListen: tcp6 * 2300 LISTEN 0 1 PID holder\n");
}

} // namespace
