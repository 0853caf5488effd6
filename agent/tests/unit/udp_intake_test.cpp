// M_GET_UDP: the receiver bound on 127.0.0.1 in the test's own network namespace, fed by an
// independent sender (testing/udp_datagram_sender.py): audit datagrams of every type byte and of
// every kind of fault, user-change records, and the kind texts of PLATFORM_CODE.
#include "../config_sandbox.h"
#include "common.h"
#include "global_cfg.h"
#include "isolated_child.h"
#include "repeat_limiter.h"
#include "repeated_lines.h"
#include "udp_intake.h"
#include "user_change.h"
#include "vesk_log.h"
#include "vesk_paths.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

std::string hex(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        out += string_format("%02x", c);
    }
    return out;
}

// "type|pid|srcip|srcport|desip|dir|len|result|user|pts", addresses and result in hex.
std::string describe(const msg_st& m) {
    return string_format("%u|%u|%08x|%u|%08x|%s|%u|%s|%s|%s", m.type, m.pid, m.srcip, m.srcport,
                         m.desip, m.operation_dir, m.operation_len, hex(m.operation_result).c_str(),
                         m.username, m.userpts);
}

std::string members(const std::string& extra = "") {
    return R"("dir":"/root","dst_ip":"127.0.0.1","pid":"1234","pts":"pts/1","result":"ls -l",)"
           R"("src_ip":"0","src_port":"0","username":"root")" +
           extra;
}

std::string audit(int type, const std::string& json_members, const std::string& more = "") {
    return string_format(R"({"kind":"audit","type":%d,"members":{%s}%s})", type,
                         json_members.c_str(), more.c_str());
}

std::string text_datagram(int type, const std::string& json_text) {
    std::string quoted;
    for (char c : json_text) {
        quoted += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    }
    return string_format(R"({"kind":"text","type":%d,"text":"%s"})", type, quoted.c_str());
}

const std::string marker = audit(0x95, R"("pts":"tty9","result":"end","username":"marker")");

// In the child: binds the receiver, sends `specs` through the sender and returns every record
// that arrived (one line each), then "--log" and the log.
std::string exchange(const std::string& echo, const std::string& lang,
                     const std::vector<std::string>& specs) {
    const std::string log_file = isolated::log_to_private_file("DEBUG");
    ::setenv("LANG", lang.c_str(), 1);
    global_cfg::Instance()->parse(KEY_UDP_PORT, "9999");
    global_cfg::Instance()->parse(KEY_ECHO, echo);
    auto* receiver = new get_udp_msg; // bound before the sender starts; lives until _exit
    std::thread([receiver] { receiver->run(); }).detach();
    {
        std::ofstream spec("/tmp/specs");
        for (const auto& s : specs) {
            spec << s << "\n";
        }
        spec << marker << "\n";
    }
    const run_result sent =
        vesk_run({"python3", config_sandbox::source_dir() + "/testing/udp_datagram_sender.py",
                  "9999", "/tmp/specs"});
    std::string out = sent.status == 0 ? "" : "sender failed\n";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (bool done = false; !done && std::chrono::steady_clock::now() < deadline;) {
        for (const msg_st& m : isolated::drain()) {
            if (std::string(m.username) == "marker") {
                done = true;
                break;
            }
            out += describe(m) + "\n";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    vesk_log::flush_all_repeats(); // the counts of repeated lines, as the agent's end writes them
    out += "--port file\n" + config_sandbox::read_file(vesk_paths::udp_port_file);
    return out + "--log\n" + config_sandbox::read_file(log_file);
}

std::vector<std::string> records_of(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line) && line != "--port file";) {
        lines.push_back(line);
    }
    return lines;
}

struct datagram_case {
    const char* what;
    std::string spec;
    std::string record; // "" when the datagram is dropped
};

const std::string ls = hex("ls -l");

TEST(UdpIntake, EachDatagramBecomesOneRecordOrIsDroppedAndTheNextIsHandled) {
    SKIP_UNLESS_ROOT();
    const std::string big_result(10000, 'x');
    const std::string cut_result(12000, 'y');
    std::string deep(1001, '[');
    deep += std::string(1001, ']');
    const std::vector<datagram_case> cases = {
        {"local command", audit(0x95, members()),
         "21|1234|00000000|0|0100007f|/root|5|" + ls + "|root|pts/1"},
        {"ssh command from 10.0.0.9:40000",
         audit(0x92, members() + R"(,"src_ip":"10.0.0.9","src_port":"40000")"),
         "18|1234|0900000a|40000|0100007f|/root|5|" + ls + "|root|pts/1"},
        {"other command", audit(0x9b, members()),
         "27|1234|00000000|0|0100007f|/root|5|" + ls + "|root|pts/1"},
        {"local output", audit(0x9d, members()),
         "29|1234|00000000|0|0100007f|/root|5|" + ls + "|root|pts/1"},
        {"ssh output", audit(0x9c, members()),
         "28|1234|00000000|0|0100007f|/root|5|" + ls + "|root|pts/1"},
        {"other output", audit(0x9e, members()),
         "30|1234|00000000|0|0100007f|/root|5|" + ls + "|root|pts/1"},
        {"pid as a number", text_datagram(0x95, R"({"pid":1234,"result":"ls"})"), ""},
        {"an array member", text_datagram(0x95, R"({"pts":["pts/1"],"result":"ls"})"), ""},
        {"an object member", text_datagram(0x95, R"({"dir":{"a":"b"},"result":"ls"})"), ""},
        {"a boolean member",
         text_datagram(0x95, R"({"result":true,"username":"root","pid":"7","pts":null})"),
         "21|7|ffffffff|65535|ffffffff||4|" + hex("true") + "|root|"},
        {"not an object", text_datagram(0x95, "[\"a\",\"b\"]"), ""},
        {"a string, not an object", text_datagram(0x92, "\"ls\""), ""},
        {"nesting deeper than 1000", text_datagram(0x95, deep), ""},
        {"no JSON text at all", R"({"kind":"hex","hex":"95"})",
         "21|4294967295|ffffffff|65535|ffffffff||0|||"},
        {"text that is no JSON", text_datagram(0x95, "hello"),
         "21|4294967295|ffffffff|65535|ffffffff||0|||"},
        {"missing and empty members",
         audit(0x9b, R"("pts":"","result":"id","username":"u","src_port":"")"),
         "27|4294967295|ffffffff|65535|ffffffff||2|" + hex("id") + "|u|"},
        {"text ends at its first NUL",
         R"({"kind":"hex","hex":"957b22726573756c74223a2261227d007b"})",
         "21|4294967295|ffffffff|65535|ffffffff||1|" + hex("a") + "||"},
        {"long result within 10240 bytes",
         audit(0x95, members(",\"result\":\"" + big_result + "\"")),
         "21|1234|00000000|0|0100007f|/root|10000|" + hex(big_result.substr(0, 1024)) +
             "|root|pts/1"},
        // Cut at 10240 bytes in "result": only the members before it (sorted by name) count.
        {"more than 10240 bytes", audit(0x95, members(",\"result\":\"" + cut_result + "\"")),
         "21|1234|ffffffff|65535|0100007f|/root|0|||pts/1"},
        {"GBK result, UTF-8 host: bytes kept",
         audit(0x95, members(R"(,"result":"中文")"), R"(,"encoding":"gbk")"),
         "21|1234|00000000|0|0100007f|/root|4|d6d0cec4|root|pts/1"},
        {"first byte 0x01", R"({"kind":"hex","hex":"01020304"})", ""},
        {"empty datagram", R"({"kind":"hex","hex":""})", ""},
        {"a user change",
         R"({"kind":"passwd","change":"3","username":"bob","dir":"/home/bob","srcip":16777343})",
         "53|0|0100007f|0|00000000|/home/bob|0|" + hex("修改用户密码信息") + "|bob|"},
        {"after all that, still handled", audit(0x92, members()),
         "18|1234|00000000|0|0100007f|/root|5|" + ls + "|root|pts/1"},
    };
    std::vector<std::string> specs;
    for (const auto& c : cases) {
        specs.push_back(c.spec);
    }
    const auto r = isolated::run([&] { return exchange("", "en_US.UTF-8", specs); });
    if (r.text.rfind("setup: ", 0) == 0) {
        GTEST_SKIP() << r.text;
    }
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        if (!c.record.empty()) {
            expected.push_back(c.record);
        }
    }
    const auto got = records_of(r.text);
    EXPECT_EQ(got, expected) << r.text.substr(0, 20000);
    for (size_t i = 0; i < std::min(got.size(), expected.size()); ++i) {
        EXPECT_EQ(got[i], expected[i]) << "record " << i;
    }

    const std::string log = r.text.substr(r.text.find("--log\n"));
    EXPECT_NE(r.text.find("--port file\nUDP_PORT=9999\n--log"), std::string::npos) << r.text;
    auto count = [&](const std::string& part) {
        size_t n = 0;
        for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) {
            ++n;
        }
        return n;
    };
    // Five member-kind or object faults, the deep nesting two lines: the first of each written,
    // the repeats counted.
    EXPECT_EQ(vesk_testing::occurrences(log, "udp_intake.cpp:handle:"), 7u) << log;
    EXPECT_LT(count("udp_intake.cpp:handle:"), 7u) << log;
    const size_t first = log.find("udp_intake.cpp:handle:");
    ASSERT_NE(first, std::string::npos) << log;
    const std::string first_line = log.substr(first, log.find('\n', first) - first);
    EXPECT_NE(first_line.find("recv cmd or echo error !!!type(0x15)\tmsg({\"pid\":1234"),
              std::string::npos)
        << log;
    EXPECT_EQ(count("check get udp thread error!\n"), 1u) << log;
    EXPECT_EQ(count("recv cmd or echo error !!!type(0x15)\tmsg()\n"), 1u) << log;
    EXPECT_EQ(count("user event type:5\n"), 1u) << log;
}

TEST(UdpIntake, EchoDropsOutputOnlyAndLangConvertsTheResult) {
    SKIP_UNLESS_ROOT();
    const std::vector<datagram_case> cases = {
        {"local output", audit(0x9d, members()), ""},
        {"ssh output", audit(0x9c, members()), ""},
        {"other output", audit(0x9e, members()), ""},
        {"commands pass", audit(0x95, members()),
         "21|1234|00000000|0|0100007f|/root|5|" + ls + "|root|pts/1"},
        {"", audit(0x92, members()), "18|1234|00000000|0|0100007f|/root|5|" + ls + "|root|pts/1"},
        {"", audit(0x9b, members()), "27|1234|00000000|0|0100007f|/root|5|" + ls + "|root|pts/1"},
        {"GBK host: converted, GBK length",
         audit(0x95, members(R"(,"result":"中文")"), R"(,"encoding":"gbk")"),
         "21|1234|00000000|0|0100007f|/root|4|" + hex("中文") + "|root|pts/1"},
    };
    std::vector<std::string> specs, expected;
    for (const auto& c : cases) {
        specs.push_back(c.spec);
        if (!c.record.empty()) {
            expected.push_back(c.record);
        }
    }
    // Any value that contains "no" stops output.
    const auto r = isolated::run([&] { return exchange("yes,no", "zh_CN.GBK", specs); });
    if (r.text.rfind("setup: ", 0) == 0) {
        GTEST_SKIP() << r.text;
    }
    EXPECT_EQ(records_of(r.text), expected) << r.text.substr(0, 20000);
}

TEST(UdpIntake, APortTakenByAnotherSocketIsRetriedAndThePortFileWritten) {
    SKIP_UNLESS_ROOT();
    const auto r = isolated::run([] {
        const std::string log_file = isolated::log_to_private_file("DEBUG");
        global_cfg::Instance()->parse(KEY_UDP_PORT, "9876");
        const int other = ::socket(AF_INET, SOCK_DGRAM, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(9876);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a);
        std::thread([other] {
            std::this_thread::sleep_for(std::chrono::milliseconds(4000));
            ::close(other);
        }).detach();
        const auto start = std::chrono::steady_clock::now();
        get_udp_msg receiver; // returns once bound
        const long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        return std::string(string_format("waited=%ld\n", ms / 1000) +
                           config_sandbox::read_file(vesk_paths::udp_port_file) +
                           config_sandbox::read_file(log_file));
    });
    if (r.text.rfind("setup: ", 0) == 0) {
        GTEST_SKIP() << r.text;
    }
    EXPECT_EQ(r.text.rfind("waited=6\nUDP_PORT=9876\n", 0), 0u) << r.text;
    size_t binds = 0, retries = 0;
    for (size_t at = 0; (at = r.text.find("fail to bind, error:", at)) != std::string::npos; ++at) {
        ++binds;
    }
    for (size_t at = 0;
         (at = r.text.find("init udp error, continue after 3 seconds\n", at)) != std::string::npos;
         ++at) {
        ++retries;
    }
    EXPECT_EQ(binds, 2u) << r.text;
    EXPECT_EQ(retries, 2u) << r.text;
}

// A burst of audited output, sent as fast as one socket can: the receive buffer holds what the
// intake has not read yet, so every datagram becomes a record.
TEST(UdpIntake, ABurstOfAuditDatagramsArrivesWhole) {
    SKIP_UNLESS_ROOT();
    const auto r = isolated::run([] {
        const std::string log_file = isolated::log_to_private_file("INFO");
        global_cfg::Instance()->parse(KEY_UDP_PORT, "9999");
        auto* receiver = new get_udp_msg; // lives until _exit
        std::thread([receiver] { receiver->run(); }).detach();
        const int out = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(9999);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const size_t burst = 2000;
        const std::string datagram =
            "\x95{" + members().replace(members().find("ls -l"), 5, std::string(900, 'o')) + "}";
        size_t sent = 0;
        for (size_t i = 0; i < burst; ++i) {
            sent += ::sendto(out, datagram.data(), datagram.size(), 0,
                             reinterpret_cast<const sockaddr*>(&to),
                             sizeof to) == static_cast<ssize_t>(datagram.size());
        }
        size_t records = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (records < burst && std::chrono::steady_clock::now() < deadline) {
            records += isolated::drain().size();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        records += isolated::drain().size();
        return string_format("sent=%zu records=%zu\n", sent, records);
    });
    if (r.text.rfind("setup: ", 0) == 0) {
        GTEST_SKIP() << r.text;
    }
    EXPECT_EQ(r.text, "sent=2000 records=2000\n");
}

// Beyond what the receive buffer holds the kernel drops datagrams; the intake counts them from
// the next datagram it gets and says how many in one ERROR line, so every datagram sent is either
// a record or counted.
TEST(UdpIntake, WhatTheKernelDropsIsCountedAndSummarised) {
    SKIP_UNLESS_ROOT();
    const auto r = isolated::run([] {
        const std::string log_file = isolated::log_to_private_file("INFO");
        global_cfg::Instance()->parse(KEY_UDP_PORT, "9999");
        auto* receiver = new get_udp_msg; // bound, not yet reading; lives until _exit
        const int out = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(9999);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::string datagram =
            "\x95{" + members().replace(members().find("ls -l"), 5, std::string(900, 'o')) + "}";
        auto send_one = [&] {
            return ::sendto(out, datagram.data(), datagram.size(), 0,
                            reinterpret_cast<const sockaddr*>(&to),
                            sizeof to) == static_cast<ssize_t>(datagram.size());
        };
        size_t sent = 0;
        for (int i = 0; i < 40000; ++i) {
            sent += send_one();
        }
        std::thread([receiver] { receiver->run(); }).detach();
        size_t records = 0;
        auto drain_quiet = [&] {
            for (int quiet = 0; quiet < 40;) {
                const size_t n = isolated::drain().size();
                records += n;
                quiet = n == 0 ? quiet + 1 : 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        };
        drain_quiet();
        sent += send_one(); // brings the kernel's count
        drain_quiet();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::string log = config_sandbox::read_file(log_file);
        const std::string key = "datagrams dropped since the last report: ";
        const size_t at = log.find(key);
        const uint64_t dropped =
            at == std::string::npos ? 0 : std::stoull(log.substr(at + key.size()));
        return string_format("lines=%zu accounted=%d dropped>0=%d\n",
                             std::count(log.begin(), log.end(), '\n'), records + dropped == sent,
                             dropped > 0) +
               log.substr(0, 2000);
    });
    if (r.text.rfind("setup: ", 0) == 0) {
        GTEST_SKIP() << r.text;
    }
    EXPECT_EQ(r.text.rfind("lines=", 0), 0u) << r.text;
    EXPECT_NE(r.text.find("accounted=1 dropped>0=1\n"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find(" receive buffer full\n"), std::string::npos) << r.text;
}

struct kind_case {
    const char* platform_code;
    char kind;
    std::string text;
};

TEST(UserChange, KindTextFollowsPlatformCode) {
    SKIP_UNLESS_ROOT();
    const std::vector<kind_case> cases = {
        {"", '1', "新增用户"},
        {"", '2', "删除用户"},
        {"", '3', "修改用户密码信息"},
        {"UTF-8", '4', "修改用户所属的组为root组"},
        {"", '9', ""},
        {"NUM", '3', "3"},
        {"NUM", '9', "9"},
        {"GBK", '2', "\xc9\xbe\xb3\xfd\xd3\xc3\xbb\xa7"},
        {"GBK", '9', ""},
        {"NO-SUCH-CODE", '4', "修改用户所属的组为root组"},
        {"utf-8", '1', "新增用户"}, // another name iconv knows: converted, same bytes
    };
    const auto r = isolated::run([&] {
        std::string out;
        for (const auto& c : cases) {
            global_cfg::Instance()->parse(KEY_PLATFORM_CODE, c.platform_code);
            out += hex(result_format_conversion(c.kind)) + "\n";
        }
        return out;
    });
    if (r.text.rfind("setup: ", 0) == 0) {
        GTEST_SKIP() << r.text;
    }
    std::string expected;
    for (const auto& c : cases) {
        expected += hex(c.text) + "\n";
    }
    EXPECT_EQ(r.text, expected);
}

TEST(UserChange, ShortAndLongFieldsOfTheRecord) {
    SKIP_UNLESS_ROOT();
    const std::string name32(32, 'n');
    const std::vector<datagram_case> cases = {
        {"100 bytes: the kind byte 324 is beyond, so empty",
         R"({"kind":"passwd","change":"1","username":"bob","dir":"/d","pid":77,"length":100})",
         "53|77|00000000|0|00000000|/d|0||" + std::string("|")},
        {"32-byte user name without NUL",
         R"({"kind":"passwd","change":"2","username":")" + name32 + R"(","desport":8080})",
         "53|0|00000000|0|00000000||0|" + hex("删除用户") + "|" + name32.substr(0, 31) + "|"},
        {"numbers copied unchanged",
         R"({"kind":"passwd","change":"4","srcip":84281096,"srcport":513,"pid":4294967295})",
         "53|4294967295|05060708|513|00000000||0|" + hex("修改用户所属的组为root组") + "||"},
        {"not a user change", R"({"kind":"passwd","change":"1","first":54})", ""},
    };
    std::vector<std::string> specs, expected;
    for (const auto& c : cases) {
        specs.push_back(c.spec);
        if (!c.record.empty()) {
            expected.push_back(c.record);
        }
    }
    const auto r = isolated::run([&] { return exchange("", "C.UTF-8", specs); });
    if (r.text.rfind("setup: ", 0) == 0) {
        GTEST_SKIP() << r.text;
    }
    EXPECT_EQ(records_of(r.text), expected) << r.text.substr(0, 20000);
}

} // namespace
