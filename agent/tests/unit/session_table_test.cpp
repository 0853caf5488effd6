// The log-in session table: its own rules (add, delete, find by class and key) and how events
// through the worker's steps keep it.
#include "event_sandbox.h"
#include "factory.h"

#include <gtest/gtest.h>

namespace {

using namespace event_sandbox;

constexpr uint64_t t_login = 1719835200; // 2024-07-01 14:00:00 CEST

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class SessionTable : public event_fixture {
protected:
    // One event through the worker's steps: the line sent, or "" when none was.
    std::string deal(const msg_st& msg) {
        fac.origin_msg = msg;
        fac.deal_msg();
        const auto sent = drain_destination();
        return sent.empty() ? std::string() : sent.back().buf;
    }
    // The part of the line after the time and the host name.
    static std::string tail(const std::string& line) {
        const size_t at = line.find(" SVR 5 ");
        return at == std::string::npos ? line : line.substr(at + 1);
    }

    factory fac;
    Record& table = fac.record;
};

TEST_F(SessionTable, RecordRules) {
    Record r;
    add_link_base_info(r,
                       ev(16).src("1.2.3.4", 22).dst("5.6.7.8", 22).at(7).user("u").pts("pts/1"));
    add_link_base_info(r, ev(19).user("u").pts("tty1"));
    add_link_base_info(r, ev(19).user("u").pts("tty2"));
    add_link_base_info(r, ev(25).user("x").pts(":0"));
    for (int t : {33, 17, 18, 32, int('0')}) {
        add_link_base_info(r, ev(static_cast<uint8_t>(t)).user("u").pts("pts/1"));
    }
    ASSERT_EQ(r.ssh_list.size(), 1u);
    ASSERT_EQ(r.local_list.size(), 2u);
    ASSERT_EQ(r.x11_list.size(), 1u);
    const Link_Base_Info& s = r.ssh_list.front();
    EXPECT_EQ(s.srcip, addr("1.2.3.4"));
    EXPECT_EQ(s.srcport, 22);
    EXPECT_EQ(s.dstip, addr("5.6.7.8"));
    EXPECT_EQ(s.usec, 7u);
    EXPECT_EQ(s.pty, "pts/1");
    EXPECT_EQ(s.username, "u");

    // ssh by terminal, local and X11 by user name; whole strings, case-sensitive.
    struct find_case {
        msg_st msg;
        int want;
        const char* pty; // of the session found
    };
    const find_case finds[] = {
        {ev(18).user("other").pts("pts/1"), 0, "pts/1"},
        {ev(28).user("u").pts("pts/10"), -1, nullptr},
        {ev(17).user("u").pts("pts/"), -1, nullptr},
        {ev(21).user("u").pts("tty9"), 0, "tty1"},
        {ev(29).user("U").pts("tty1"), -1, nullptr},
        {ev(20).user("u").pts(""), 0, "tty1"},
        {ev(27).user("x").pts(":5"), 0, ":0"},
        {ev(30).user("u").pts(":0"), -1, nullptr},
        {ev(35).user("u").pts("pts/1"), -1, nullptr},
        {ev(33).user("u").pts("tty1"), -1, nullptr},
    };
    for (const auto& f : finds) {
        r.tmp_info = Link_Base_Info{};
        EXPECT_EQ(find_link_base_info(r, f.msg), f.want) << int(f.msg.type);
        if (f.pty != nullptr) {
            EXPECT_EQ(r.tmp_info.pty, f.pty) << int(f.msg.type);
        }
    }

    // A log-out removes the first match only; types without a class remove nothing.
    del_link_base_info(r, ev(34).user("u").pts("pts/1"));
    del_link_base_info(r, ev(21).user("u"));
    EXPECT_EQ(r.ssh_list.size() + r.local_list.size() + r.x11_list.size(), 4u);
    del_link_base_info(r, ev(20).user("u"));
    ASSERT_EQ(r.local_list.size(), 1u);
    EXPECT_EQ(r.local_list.front().pty, "tty2");
    del_link_base_info(r, ev(26).user("u"));
    EXPECT_EQ(r.x11_list.size(), 1u);
    del_link_base_info(r, ev(26).user("x"));
    EXPECT_TRUE(r.x11_list.empty());
    del_link_base_info(r, ev(17).user("nobody").pts("pts/1"));
    EXPECT_TRUE(r.ssh_list.empty());
}

TEST_F(SessionTable, LookupLogLines) {
    Record r;
    add_link_base_info(r, ev(16).user("u").pts("pts/1"));
    take_log();
    find_link_base_info(r, ev(18).pts("pts/1"));
    std::string log = take_log();
    EXPECT_TRUE(has(log, "INFO [") && has(log, "] start find ssh loginfo by pts(pts/1)\n") &&
                has(log, "] find it!!!\n"))
        << log;
    find_link_base_info(r, ev(21).user("bob"));
    log = take_log();
    EXPECT_TRUE(has(log, "] start find local loginfo by username(bob)\n") &&
                has(log, "] donnt find!!!\n"))
        << log;
    find_link_base_info(r, ev(26).user("eve"));
    EXPECT_TRUE(has(take_log(), "] start find x11 loginfo by username(eve)\n"));
    find_link_base_info(r, ev(36).user("eve"));
    EXPECT_TRUE(logged_once("INFO", "donnt find!!!\n"));
}

TEST_F(SessionTable, DuplicateSshLogInMakesOneSession) {
    const msg_st login = ev(16).src("192.168.1.20").at(t_login).user("alice").pts("pts/3");
    EXPECT_NE(deal(login), "");
    take_log();
    EXPECT_EQ(deal(login), "");
    EXPECT_TRUE(has(take_log(), "] find the same login info\n"));
    EXPECT_EQ(table.ssh_list.size(), 1u);
}

TEST_F(SessionTable, LocalDoubleLogInAndLogOut) {
    EXPECT_NE(deal(ev(19).at(t_login).user("dave").pts("tty1")), "");
    EXPECT_EQ(deal(ev(19).at(t_login + 60).user("dave").pts("tty2")), "");
    EXPECT_EQ(table.local_list.size(), 1u);
    EXPECT_EQ(tail(deal(ev(20).at(t_login + 120).user("dave").pts("tty2"))),
              "SVR 5 16 10.9.8.7 0.0.0.0 2024-07-01 14:00:00 dave 2024-07-01 14:02:00");
    EXPECT_TRUE(table.local_list.empty());
    take_log();
    EXPECT_EQ(deal(ev(20).user("dave").pts("tty1")), "");
    EXPECT_TRUE(has(take_log(), "] donnt find the login info\n"));
}

TEST_F(SessionTable, CommandBeforeAndAfterLogIn) {
    const msg_st command = ev(18).user("alice").pts("pts/3").dir("/").result("id");
    EXPECT_EQ(deal(command), "");
    EXPECT_TRUE(has(take_log(), "] dont find the login info\n"));
    EXPECT_EQ(deal(ev(28).user("alice").pts("pts/3").result("uid=0")), "");
    deal(ev(16).src("192.168.1.20").at(t_login).user("alice").pts("pts/3"));
    // The session's address, time and user name, whatever the command's own say.
    EXPECT_EQ(
        tail(deal(ev(18).src("9.9.9.9").at(1).user("root").pts("pts/3").dir("/").result("id"))),
        "SVR 5 12 10.9.8.7 192.168.1.20 2024-07-01 14:00:00 1970-01-01 01:00:00 alice 3 1 "
        "/ 2 id");
    // Another terminal of the same user has no session.
    EXPECT_EQ(deal(ev(18).user("alice").pts("pts/4").result("id")), "");
}

TEST_F(SessionTable, RecordsWithoutASessionClass) {
    EXPECT_EQ(tail(deal(ev(33).at(t_login).user("root").pts("pts/1"))),
              "SVR 5 15 10.9.8.7 10.9.8.7 2024-07-01 14:00:00 root");
    EXPECT_TRUE(table.ssh_list.empty() && table.local_list.empty() && table.x11_list.empty());
    EXPECT_EQ(deal(ev(35).user("root").pts("pts/1").result("id")), "");
    EXPECT_EQ(deal(ev(36).user("root").pts("pts/1").result("x")), "");
    EXPECT_EQ(deal(ev(34).user("root").pts("pts/1")), "");
    // The line first: its time is the one the processing took.
    const std::string failed = tail(deal(ev(23).src("10.0.0.1").user("root")));
    EXPECT_EQ(failed, "SVR 5 14 10.9.8.7 10.0.0.1 " +
                          fac.process.base_info.time_info_st.local_time + " root");
}

TEST_F(SessionTable, SourceAddressZeroTakesTheServerAddress) {
    deal(ev(19).at(t_login).user("dave").pts("tty1"));
    EXPECT_EQ(fac.process.base_info.ip_info_st.login_ip, server_ip);
    EXPECT_EQ(fac.process.base_info.ip_info_st.src_ip, server_ip);
    deal(ev('6').dst("10.3.2.1", 22).result("tcp"));
    EXPECT_EQ(fac.process.base_info.ip_info_st.src_ip, server_ip);
    EXPECT_EQ(fac.process.base_info.ip_info_st.dst_ip, "10.3.2.1");
    deal(ev('6').result("udp"));
    EXPECT_EQ(fac.process.base_info.ip_info_st.dst_ip, "0.0.0.0");
}

TEST_F(SessionTable, TheFilterDropsTheLineButTheTableIsKept) {
    global_cfg::Instance()->parse(KEY_LOGIN, "no");
    global_cfg::Instance()->parse(KEY_LOGOUT, "no");
    EXPECT_EQ(deal(ev(16).src("192.168.1.20").at(t_login).user("alice").pts("pts/3")), "");
    EXPECT_EQ(table.ssh_list.size(), 1u);
    EXPECT_NE(deal(ev(18).user("alice").pts("pts/3").result("id")), "");
    EXPECT_EQ(deal(ev(17).user("alice").pts("pts/3")), "");
    EXPECT_TRUE(table.ssh_list.empty());
    EXPECT_EQ(deal(ev(18).user("alice").pts("pts/3").result("id")), "");
}

} // namespace
