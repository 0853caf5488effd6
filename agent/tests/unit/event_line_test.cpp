// Raw records through the event-processing worker's steps (text fields from the record, the
// agent's address from the real configuration file, the host name from the system, the formatter
// table, the session table, the filter) onto the destination list, byte for byte.
#include "event_sandbox.h"
#include "factory.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>

namespace {

using namespace event_sandbox;

constexpr uint64_t t_login = 1719835200;   // 2024-07-01 14:00:00 CEST
constexpr uint64_t t_command = 1719835500; // 2024-07-01 14:05:00
constexpr uint64_t t_logout = 1719838800;  // 2024-07-01 15:00:00
constexpr uint64_t t_winter = 1704110400;  // 2024-01-01 13:00:00 CET

const std::string usb_text = "1 {1-1}{Cruzer Blade}{SanDisk}{5567}{0781}{<1-1:1.0@08>}";

class EventLine : public event_fixture {
protected:
    // One event through the worker's steps; the line that reached the destination list, if any.
    std::optional<std::string> deal(const msg_st& msg) {
        fac.origin_msg = msg;
        const time_t before = ::time(nullptr);
        fac.deal_msg();
        const time_t after = ::time(nullptr);
        const std::string& now = fac.process.base_info.time_info_st.local_time;
        const auto t = static_cast<time_t>(str_to_usec(now));
        EXPECT_TRUE(t >= before && t <= after) << now;
        local_time = now;
        auto sent = drain_destination();
        EXPECT_LE(sent.size(), 1u);
        if (sent.empty()) {
            return std::nullopt;
        }
        const dst_msg& d = sent[0];
        EXPECT_EQ(d.type, 1);
        EXPECT_EQ(d.ret, 0);
        EXPECT_EQ(d.sock_index, -1);
        EXPECT_EQ(d.len, d.buf.size());
        return d.buf;
    }

    // Deals the event, then compares with the expected line.
    void expect_line(const msg_st& msg, const std::string& want) {
        const auto got = deal(msg);
        EXPECT_EQ(got.value_or("<none>"), line(want));
    }

    // The expected line: "{T}" stands for the local time at which the event was processed.
    std::string line(std::string format) const {
        for (size_t at; (at = format.find("{T}")) != std::string::npos;) {
            format.replace(at, 3, local_time);
        }
        return format;
    }

    factory fac;
    std::string local_time;
};

struct golden_case {
    const char* name;
    msg_st msg;
    const char* want; // null: no line
};

// One row per output code, in an order in which the sessions they need are known, and the
// records that make no line.
TEST_F(EventLine, GoldenTable) {
    const golden_case cases[] = {
        {"ssh log-in", ev(16).src("192.168.1.20", 50022).at(t_login).user("alice").pts("pts/3"),
         "<5> {T} golden-host SVR 5 15 10.9.8.7 192.168.1.20 2024-07-01 14:00:00 alice"},
        {"ssh command",
         ev(18).op_at(t_command).user("alice").pts("pts/3").dir("/home/alice").result("ls -l"),
         "<5> {T} golden-host SVR 5 12 10.9.8.7 192.168.1.20 2024-07-01 14:00:00 "
         "2024-07-01 14:05:00 alice 3 11 /home/alice 5 ls -l"},
        {"ssh output", ev(28).user("alice").pts("pts/3").result("total 0"),
         "<5> {T} golden-host SVR 5 13 10.9.8.7 192.168.1.20 2024-07-01 14:00:00 alice 3 7 "
         "total 0"},
        {"failed log-in", ev(32).src("10.0.0.5").at(t_login).user("bob"),
         "<5> {T} golden-host SVR 5 14 10.9.8.7 10.0.0.5 {T} bob"},
        {"ssh log-out", ev(17).at(t_logout).user("alice").pts("pts/3"),
         "<5> {T} golden-host SVR 5 16 10.9.8.7 192.168.1.20 2024-07-01 14:00:00 alice "
         "2024-07-01 15:00:00"},
        {"local log-in in winter, no source address", ev(19).at(t_winter).user("dave").pts("tty1"),
         "<5> {T} golden-host SVR 5 15 10.9.8.7 10.9.8.7 2024-01-01 13:00:00 dave"},
        {"local command on a terminal of four characters",
         ev(21).op_at(t_command).user("dave").pts("tty1").dir("/root").result("id"),
         "<5> {T} golden-host SVR 5 12 10.9.8.7 0.0.0.0 2024-01-01 13:00:00 2024-07-01 "
         "14:05:00 dave  5 /root 2 id"},
        {"X11 log-in", ev(25).at(t_login).user("erin").pts(":0"),
         "<5> {T} golden-host SVR 5 15 10.9.8.7 10.9.8.7 2024-07-01 14:00:00 erin"},
        {"X11 output on another display", ev(30).user("erin").pts(":1").result("x"),
         "<5> {T} golden-host SVR 5 13 10.9.8.7 0.0.0.0 2024-07-01 14:00:00 erin  1 x"},
        {"X11 log-out", ev(26).at(t_logout).user("erin"),
         "<5> {T} golden-host SVR 5 16 10.9.8.7 0.0.0.0 2024-07-01 14:00:00 erin "
         "2024-07-01 15:00:00"},
        {"USB added", ev('0').result(usb_text),
         "<4> {T} golden-host SVR 5 17 1 {1-1}{Cruzer Blade}"
         "{SanDisk}{5567}{0781}{<1-1:1.0@08>}"},
        {"USB removed", ev('0').result("2" + usb_text.substr(1)),
         "<5> {T} golden-host SVR 5 18 2 {1-1}{Cruzer Blade}{SanDisk}{5567}{0781}{<1-1:1.0@08>}"},
        {"USB text beginning with 3", ev('0').result("3" + usb_text.substr(1)), nullptr},
        {"port occupied", ev('3').result("1 ttyS0"), "<4> {T} golden-host SVR 5 19 1 ttyS0"},
        {"port freed", ev('3').result("0 ttyS0"), "<5> {T} golden-host SVR 5 20 0 ttyS0"},
        {"CD-ROM loaded", ev('1').result("0 sr0"), "<4> {T} golden-host SVR 5 23 0 sr0"},
        {"CD-ROM unloaded", ev('1').result("1 sr0"), "<5> {T} golden-host SVR 5 24 1 sr0"},
        {"CD-ROM text beginning with 2", ev('1').result("2 sr0"), nullptr},
        {"CD-ROM present", ev('2').result("sr0 DVD-RW"), "<4> {T} golden-host SVR 5 26 sr0 DVD-RW"},
        {"connection outside the whitelist",
         ev('6').src("10.1.2.3", 4567).dst("10.3.2.1", 22).result("tcp"),
         "<1> {T} golden-host SVR 5 25 tcp 10.1.2.3 4567 10.3.2.1 22"},
        {"listening port", ev('8').result("tcp 0.0.0.0:8080"),
         "<4> {T} golden-host SVR 5 27 tcp 0.0.0.0:8080"},
        {"interface up", ev('4').result("1eth0"), "<4> {T} golden-host SVR 5 28 eth0"},
        {"interface down", ev('4').result("0eth0"), "<4> {T} golden-host SVR 5 29 eth0"},
        {"watched path", ev('7').result("/etc/passwd modify"),
         "<4> {T} golden-host SVR 5 34 10.9.8.7 /etc/passwd modify"},
        {"user account", ev('5').dir("/home/carol").user("carol").result("useradd carol"),
         "<2> {T} golden-host SVR 5 35 10.9.8.7 /home/carol carol useradd carol"},
        {"type 40", ev(40).user("alice").pts("pts/3").result("x"), nullptr},
        {"type '9'", ev('9').result("1 x"), nullptr},
        {"type 0", ev(0).result("1 x"), nullptr},
    };
    for (const auto& c : cases) {
        const auto got = deal(c.msg);
        if (c.want == nullptr) {
            EXPECT_FALSE(got.has_value()) << c.name << ": " << *got;
        } else {
            EXPECT_EQ(got.value_or("<none>"), line(c.want)) << c.name;
        }
    }
}

// The line of the last event that made one is never sent again by an event that makes none.
TEST_F(EventLine, AnEventWithoutALineSendsNothing) {
    ASSERT_TRUE(deal(ev('1').result("0 sr0")));
    const std::string before = fac.process.buf;
    EXPECT_FALSE(deal(ev('1').result("2 sr0")));
    EXPECT_EQ(fac.process.buf, before);
}

// A line sent is logged twice; a line the filter drops is not logged.
TEST_F(EventLine, EachLineSentIsLogged) {
    take_log();
    const auto got = deal(ev('7').result("/etc/hosts modify"));
    ASSERT_TRUE(got);
    const std::string log = take_log();
    const std::string buf_line = " INFO [", msg_line = " NOTICE [";
    EXPECT_NE(log.find("] buf=" + *got + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] msg=" + *got + "\n"), std::string::npos) << log;
    EXPECT_LT(log.find(buf_line), log.find(msg_line)) << log;
    global_cfg::Instance()->parse(KEY_CD_EXIST, "no");
    EXPECT_FALSE(deal(ev('2').result("sr0")));
    const std::string dropped = take_log();
    EXPECT_EQ(dropped.find("buf="), std::string::npos) << dropped;
    EXPECT_EQ(dropped.find("msg="), std::string::npos) << dropped;
}

// A line end in any field from outside becomes '?' (one byte for one, so the length fields stay
// true); the line is one line on the device and in the log, where its other control bytes are
// escaped. Everything else of the line stays as it came.
TEST_F(EventLine, ALineEndInAFieldBecomesAQuestionMark) {
    const golden_case cases[] = {
        {"ssh log-in of a user name with a line end",
         ev(16).src("192.168.1.20").at(t_login).user("al\nice").pts("pts/3"),
         "<5> {T} golden-host SVR 5 15 10.9.8.7 192.168.1.20 2024-07-01 14:00:00 al?ice"},
        {"command and directory with CR LF, the session's user name too",
         ev(18).op_at(t_command).user("al\nice").pts("pts/3").dir("/tmp\r\nx").result("ls\n\tid"),
         "<5> {T} golden-host SVR 5 12 10.9.8.7 192.168.1.20 2024-07-01 14:00:00 "
         "2024-07-01 14:05:00 al?ice 3 7 /tmp??x 6 ls?\tid"},
        {"account change",
         ev('5').dir("/home/c\n2024-07-01 ERROR forged").user("c\r").result("新增用户"),
         "<2> {T} golden-host SVR 5 35 10.9.8.7 /home/c?2024-07-01 ERROR forged c? 新增用户"},
        {"file name under a watched path", ev('7').result("root /etc/a\nb 0 644 644"),
         "<4> {T} golden-host SVR 5 34 10.9.8.7 root /etc/a?b 0 644 644"},
        {"device text", ev('0').result("1 {1-1}{\x1b[2J\n}"),
         "<4> {T} golden-host SVR 5 17 1 {1-1}{\x1b[2J?}"},
    };
    for (const auto& c : cases) {
        take_log();
        const auto got = deal(c.msg);
        ASSERT_EQ(got.value_or("<none>"), line(c.want)) << c.name;
        const std::string log = take_log();
        const std::string shown = log_safe(*got, log_text::utf8);
        EXPECT_NE(log.find("] buf=" + shown + "\n"), std::string::npos) << c.name << "\n" << log;
        EXPECT_NE(log.find("] msg=" + shown + "\n"), std::string::npos) << c.name << "\n" << log;
        // every line of the log begins as the logger begins one, and holds no control byte
        const std::regex log_line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [A-Z]+ \[[^\x00-\x1f]*)");
        for (const auto& l : split(log.substr(0, log.size() - 1), '\n')) {
            EXPECT_TRUE(std::regex_match(l, log_line)) << c.name << ": " << l;
        }
    }
}

// Fields an event does not fill are empty, never the previous event's.
TEST_F(EventLine, NoFieldOutlivesItsEvent) {
    ASSERT_TRUE(deal(ev('5').dir("/home/carol").user("carol").result("usermod carol")));
    expect_line(ev('5').user("dan").result("userdel dan"),
                "<2> {T} golden-host SVR 5 35 10.9.8.7  dan userdel dan");

    ASSERT_TRUE(deal(ev(16).src("192.168.1.20").at(t_login).user("alice").pts("pts/3")));
    ASSERT_TRUE(deal(ev(18).user("alice").pts("pts/3").dir("/tmp").result("pwd")));
    expect_line(ev(18).op_at(t_command).user("alice").pts("pts/3").result("cd"),
                "<5> {T} golden-host SVR 5 12 10.9.8.7 192.168.1.20 2024-07-01 14:00:00 "
                "2024-07-01 14:05:00 alice 3 0  2 cd");
    // The session's values replaced the event's; the next event starts from its own again.
    expect_line(ev(32).src("10.0.0.9").user("mallory"),
                "<5> {T} golden-host SVR 5 14 10.9.8.7 10.0.0.9 {T} mallory");
}

TEST_F(EventLine, WithoutServerIpTheAddressFieldIsEmpty) {
    ASSERT_EQ(config_sandbox::store_config("[SERVER]\nMONPATH=/tmp/\n"), 0);
    expect_line(ev(33).at(t_login).user("root"),
                "<5> {T} golden-host SVR 5 15   2024-07-01 14:00:00 root");
    expect_line(ev('7').result("/etc/x"), "<4> {T} golden-host SVR 5 34  /etc/x");
    EXPECT_FALSE(config_sandbox::exists(vesk_paths::plain_config));
}

// Times printed in a zone with daylight saving read back to the same second, on both sides of
// each change (the hour repeated in autumn is ambiguous in the text and left out).
TEST_F(EventLine, EventTimesRoundTripAcrossDaylightSaving) {
    const uint64_t times[] = {1711846799, 1711846800, 1729979999, 1729994400, t_login, t_winter};
    for (uint64_t t : times) {
        ASSERT_TRUE(deal(ev(33).at(t).user("root")));
        const std::string& login_time = fac.process.base_info.time_info_st.login_time;
        EXPECT_EQ(str_to_usec(login_time), t) << login_time;
    }
}

} // namespace
