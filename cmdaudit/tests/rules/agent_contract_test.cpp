// The contract with the agent: datagrams made by make_audit_datagram and sent by udp_sender reach
// the agent's own UDP intake (its receiving loop, bound on 127.0.0.1 in a private network
// namespace), and the raw records it pushes onto the origin list carry, member by member, what
// was sent: for every type byte, for GBK text, for quotes and backslashes, and for results too
// long for one datagram, which arrive cut, not empty.
#include "audit_datagram.h"
#include "common.h"
#include "global_cfg.h"
#include "isolated_child.h"
#include "udp_intake.h"
#include "udp_sender.h"
#include "vesk_log.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

constexpr int intake_port = 9999;

std::string hex(const std::string& s) {
    std::string out;
    for (unsigned char c : s)
        out += string_format("%02x", c);
    return out;
}

// One record as "type|result length|result|dir|user|pts|dst|src|src port|pid", texts in hex.
std::string describe(const msg_st& m) {
    char dst[INET_ADDRSTRLEN] = {}, src[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &m.desip, dst, sizeof dst);
    inet_ntop(AF_INET, &m.srcip, src, sizeof src);
    return string_format("%u|%u|%s|%s|%s|%s|%s|%s|%u|%u", m.type, m.operation_len,
                         hex(m.operation_result).c_str(), hex(m.operation_dir).c_str(),
                         hex(m.username).c_str(), hex(m.userpts).c_str(), dst, src, m.srcport,
                         m.pid);
}

struct sent_case {
    const char* what;
    uint8_t type;
    std::map<std::string, std::string> members;
    bool cut_in_character = false;
};

std::map<std::string, std::string> members_with(const std::string& result,
                                                const std::string& src_ip = "0",
                                                const std::string& src_port = "0") {
    return {{"dir", "/home/alice"}, {"dst_ip", "192.0.2.7"}, {"pid", "4321"},
            {"pts", "pts/3"},       {"result", result},      {"src_ip", src_ip},
            {"src_port", src_port}, {"username", "alice"}};
}

// In the child: the agent's receiver on 127.0.0.1, the datagrams sent through udp_sender, and
// every record that arrived, one line each (then "--log" and the agent's log).
std::string exchange(const std::vector<std::string>& datagrams) {
    const std::string log_file = isolated::log_to_private_file("DEBUG");
    ::setenv("LANG", "C.UTF-8", 1); // no conversion of "result"
    global_cfg::Instance()->parse(KEY_UDP_PORT, std::to_string(intake_port));
    global_cfg::Instance()->parse(KEY_ECHO, "");
    auto* receiver = new get_udp_msg; // bound before anything is sent; lives until _exit
    std::thread([receiver] { receiver->run(); }).detach();

    std::string out;
    for (const auto& d : datagrams) {
        udp_sender sender(intake_port, "127.0.0.1");
        if (sender.send(d.data(), static_cast<unsigned>(d.size())) != 1)
            out += "send failed\n";
    }
    size_t got = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got < datagrams.size() && std::chrono::steady_clock::now() < deadline) {
        for (const msg_st& m : isolated::drain()) {
            out += describe(m) + "\n";
            ++got;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::ifstream log(log_file);
    std::stringstream ss;
    ss << log.rdbuf();
    return out + "--log\n" + ss.str();
}

// The record the agent must make of `m` sent with `type`, given the "result" that fits.
std::string expected_record(uint8_t type, std::map<std::string, std::string> m,
                            const std::string& result_sent) {
    msg_st r = {};
    r.type = type & 0x1F;
    r.operation_len = static_cast<uint32_t>(result_sent.size());
    vesk_strncpy(r.operation_result, sizeof r.operation_result, result_sent.c_str(),
                 result_sent.size());
    vesk_strncpy(r.operation_dir, sizeof r.operation_dir, m["dir"].c_str(), m["dir"].size());
    vesk_strncpy(r.username, sizeof r.username, m["username"].c_str(), m["username"].size());
    vesk_strncpy(r.userpts, sizeof r.userpts, m["pts"].c_str(), m["pts"].size());
    inet_pton(AF_INET, m["dst_ip"].c_str(), &r.desip);
    inet_pton(AF_INET, m["src_ip"].c_str(), &r.srcip);
    r.srcport = static_cast<uint16_t>(std::stoi(m["src_port"]));
    r.pid = static_cast<uint32_t>(std::stoul(m["pid"]));
    return describe(r);
}

bool valid_utf8_end(const std::string& s) {
    // A cut inside a character leaves a lead byte or continuation bytes without their end.
    size_t i = s.size(), cont = 0;
    while (i > 0 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80 && cont < 4) {
        --i;
        ++cont;
    }
    if (i == 0)
        return cont == 0;
    const unsigned char lead = static_cast<unsigned char>(s[i - 1]);
    const size_t need = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    return need == cont;
}

TEST(AgentContract, EveryDatagramArrivesMemberByMember) {
    SKIP_UNLESS_ROOT();
    // Three-byte characters after a head chosen so that a cut at the last byte that fits falls
    // inside a character.
    const size_t room = udp_datagram_max - make_audit_datagram(0x95, members_with("")).size();
    std::string utf8_long(room % 3 == 1 ? 2 : 1, 'x');
    while (utf8_long.size() < 40000)
        utf8_long += "\xe4\xb8\xad";
    ASSERT_NE((room - utf8_long.find('\xe4')) % 3, 0u);
    const std::vector<sent_case> cases = {
        {"local command", 0x95, members_with("ls -l")},
        {"local output", 0x9d, members_with("total 0\r\n")},
        {"ssh output", 0x9c, members_with("out", "10.0.0.9", "40000")},
        {"ssh command", 0x92, members_with("id", "10.0.0.9", "40000")},
        {"other output", 0x9e, members_with("o", "10.0.0.8", "6000")},
        {"other command", 0x9b, members_with("w", "10.0.0.8", "6000")},
        {"GBK result", 0x95, members_with("\xd6\xd0\xce\xc4 ls")},
        {"quote and backslash", 0x95, members_with("echo \"a\\b\" 'c\\\\\"'")},
        {"1 MB result", 0x92, members_with(std::string(1 << 20, 'z'), "10.0.0.9", "22")},
        {"cut inside a character", 0x95, members_with(utf8_long), true},
    };
    std::vector<std::string> datagrams;
    for (const auto& c : cases) {
        datagrams.push_back(make_audit_datagram(c.type, c.members));
        ASSERT_LE(datagrams.back().size(), udp_datagram_max) << c.what;
    }
    const auto r = isolated::run([&] { return exchange(datagrams); });
    if (r.text.rfind("setup: ", 0) == 0)
        GTEST_SKIP() << r.text;

    std::vector<std::string> got;
    std::istringstream in(r.text);
    for (std::string line; std::getline(in, line) && line != "--log";)
        got.push_back(line);
    ASSERT_EQ(got.size(), cases.size()) << r.text.substr(0, 4000);
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const std::string& result = c.members.at("result");
        // What arrived of "result": its length is the record's operation_len.
        const size_t len = std::stoul(got[i].substr(got[i].find('|') + 1));
        ASSERT_LE(len, result.size()) << c.what;
        if (result.size() + 400 < udp_datagram_max) {
            EXPECT_EQ(len, result.size()) << c.what;
        } else {
            EXPECT_GT(len, udp_datagram_max - 400) << c.what << ": cut too short";
        }
        const std::string arrived = result.substr(0, len);
        if (c.cut_in_character) {
            EXPECT_TRUE(valid_utf8_end(arrived)) << c.what;
        }
        EXPECT_EQ(got[i], expected_record(c.type, c.members, arrived)) << c.what;
    }
}

} // namespace
