// M_LOGIN and M_LOGFAIL: the session rules as tables of passes, and whole passes of the real
// log.sh and get_logfail.sh over utmp and btmp files written by `utmpdump -r` in the test's own
// namespaces (local, X11 and ssh sessions, IPv4-mapped and other IPv6 peers, failed scripts,
// restarts and the rotation of btmp).
#include "../host_ns.h"
#include "common.h"
#include "log_capture.h"
#include "login_monitor.h"
#include "vesk_paths.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

// "type:user:pts:srcip:usec" of every record on the origin list; usec only for log-ins (a
// log-out carries the current time).
std::vector<std::string> take() {
    std::vector<std::string> out;
    for (msg_st m = msg_queue::instance()->org_pop(); m.type != EV_QUEUE_EMPTY;
         m = msg_queue::instance()->org_pop()) {
        struct in_addr a = {};
        a.s_addr = m.srcip;
        const bool login = m.type == 16 || m.type == 19 || m.type == 25;
        out.push_back(std::to_string(m.type) + ":" + m.username + ":" + m.userpts + ":" +
                      inet_ntoa(a) + (login ? ":" + std::to_string(m.usec) : ""));
    }
    return out;
}

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& e : v) {
        s += e + "\n";
    }
    return s;
}

struct login_pass_row {
    std::vector<std::string> lines;
    std::vector<std::string> records;
};

TEST(LoginSessions, TerminalsThatComeAndGoAreLogInsAndLogOuts) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const std::string t = "2024-03-05 10:20:30";
    const std::string u = "1709634030";
    const std::vector<login_pass_row> passes = {
        {{"SSH#root#pts/0#" + t + "#10.0.0.5", "LOCAL#alice#tty1#" + t + "#10.9.8.7"},
         {"16:root:pts/0:10.0.0.5:" + u, "19:alice:tty1:10.9.8.7:" + u}},
        {{"SSH#root#pts/0#" + t + "#10.0.0.5", "LOCAL#alice#tty1#" + t + "#10.9.8.7"}, {}},
        {{"LOCAL#alice#tty1#" + t + "#10.9.8.7"}, {"17:root:pts/0:10.0.0.5"}},
        {{"local#bob#tty2#" + t + "#1.2.3.4", "X11#carol#:0#" + t + "#10.9.8.7",
          "LOCAL#alice#tty1#" + t + "#10.9.8.7"},
         {"25:bob:tty2:1.2.3.4:" + u, "25:carol::0:10.9.8.7:" + u}},
        // A terminal taken over by another user is not noticed.
        {{"LOCAL#eve#tty1#" + t + "#10.9.8.7", "local#bob#tty2#" + t + "#1.2.3.4",
          "X11#carol#:0#" + t + "#10.9.8.7"},
         {}},
        {{"X11#carol#:0#" + t + "#10.9.8.7"}, {"20:alice:tty1:10.9.8.7", "26:bob:tty2:1.2.3.4"}},
        // A new terminal listed twice in one pass: no log-in, but its log-out later.
        {{"SSH#dave#pts/3#" + t + "#10.0.0.6", "SSH#dave#pts/3#" + t + "#10.0.0.6",
          "X11#carol#:0#" + t + "#10.9.8.7", "SSH#x#pts/4#" + t, "SSH#y#pts/5#" + t + "#nonsense"},
         {"16:y:pts/5:255.255.255.255:" + u}},
        {{"X11#carol#:0#" + t + "#10.9.8.7#extra"},
         {"17:dave:pts/3:10.0.0.6", "17:y:pts/5:255.255.255.255"}},
        {{}, {"26:carol::0:10.9.8.7"}},
        {{"SSH#root#pts/0#" + t + "#10.0.0.5"}, {"16:root:pts/0:10.0.0.5:" + u}},
    };
    std::list<log_info> list;
    take();
    for (size_t i = 0; i < passes.size(); ++i) {
        for (const auto& line : passes[i].lines) {
            parse_log_info(line, list);
        }
        send_msg(list);
        EXPECT_EQ(joined(take()), joined(passes[i].records)) << "pass " << i;
    }
}

TEST(LoginSessions, FailedLogInLines) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"nosuch#192.168.1.5", "32:nosuch::192.168.1.5"},
        {"root#10.0.0.1#more", "32:root::10.0.0.1"},
        {"no-hash-here", ""},
        {std::string(40, 'u') + "#0.0.0.0", "32:" + std::string(31, 'u') + "::0.0.0.0"},
    };
    take();
    for (const auto& [line, record] : rows) {
        EXPECT_EQ(parse_logfail(line), record.empty() ? -1 : 0) << line;
        EXPECT_EQ(joined(take()), record.empty() ? "" : record + "\n") << line;
    }
}

using LoginLogLines = log_capture;

// A failed log-in's user name is anybody's choice: a line the agent cannot take is logged on one
// line, its control bytes escaped.
TEST_F(LoginLogLines, AMalformedFailedLogInLineStaysOneLogLine) {
    EXPECT_EQ(parse_logfail("evil\r2026-01-01 00:00:00 ERROR [1] forged\x1b[1A"), -1);
    const std::string log = take_log();
    EXPECT_NE(log.find("] logfail_info(evil\\x0d2026-01-01 00:00:00 ERROR [1] forged\\x1b[1A) "
                       "error!\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find_first_of("\r\x1b"), std::string::npos) << log;
    take();
}

// --- The real scripts over files written by utmpdump -r -----------------------------------------

// Writes `path` from utmpdump's text form (one record a line).
bool write_utmp(const std::string& path, const std::string& dump) {
    std::ofstream("/tmp/dump.txt") << dump;
    return vesk_run({"/bin/sh", "-c", "utmpdump -r < /tmp/dump.txt > /tmp/dump.bin 2>/dev/null"})
                   .status == 0 &&
           vesk_run({"cp", "/tmp/dump.bin", path}).status == 0;
}

std::string record(int type, const std::string& user, const std::string& line,
                   const std::string& host, const std::string& addr, const std::string& when) {
    return string_format("[%d] [01234] [%-4.4s] [%-8s] [%-12s] [%-20s] [%-15s] [%s]\n", type,
                         line.c_str(), user.c_str(), line.c_str(), host.c_str(), addr.c_str(),
                         when.c_str());
}

// Sets the 16 address bytes of record `index` (utmpdump -r cannot write a mapped address).
bool patch_address(const std::string& path, int index, const std::string& v6) {
    unsigned char a[16];
    if (inet_pton(AF_INET6, v6.c_str(), a) != 1) {
        return false;
    }
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(index * 384 + 348);
    f.write(reinterpret_cast<const char*>(a), 16);
    return bool(f);
}

struct step {
    const char* what;
    std::function<bool()> action;
    bool pass_ok;
    std::vector<std::string> records;
};

std::string run_steps(const std::vector<step>& steps, const std::function<bool()>& pass) {
    std::string out;
    for (const auto& s : steps) {
        if (!s.action()) {
            return out + s.what + ": action failed\n";
        }
        const bool ok = pass();
        const auto got = take();
        if (ok != s.pass_ok || joined(got) != joined(s.records)) {
            out += std::string(s.what) + ": pass " + (ok ? "ok" : "failed") + "\n" + joined(got);
        }
    }
    return out;
}

TEST(LoginScript, UtmpSessionsOfEveryKind) {
    SKIP_UNLESS_ROOT();
    const auto r = host_ns::run_in_isolation([] {
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
        const std::string when = "2024-03-05T10:20:30,000000+00:00"; // 11:20:30 in Berlin
        const std::string u = std::to_string(str_to_usec("2024-03-05 11:20:30"));
        const std::string ssh = record(7, "root", "pts/0", "10.0.0.5", "10.0.0.5", when);
        const std::string tty = record(7, "alice", "tty1", "", "0.0.0.0", when);
        const std::string x11 = record(7, "bob", ":0", ":0", "0.0.0.0", when);
        const std::string xterm = record(7, "bob", "pts/7", ":0.0", "0.0.0.0", when);
        const std::string v6 = record(7, "carol", "pts/1", "fe80::1", "fe80::1", when);
        const std::string mapped = record(7, "dave", "pts/2", "::ffff:1.2.3.4", "0.0.0.0", when);
        const std::string dead = record(8, "", "pts/3", "", "0.0.0.0", when);
        const std::string boot = record(2, "reboot", "~", "6.1.0", "0.0.0.0", when);
        const std::string utmp = vesk_paths::utmp_file;
        std::list<log_info> list;
        const std::vector<step> steps = {
            {"no utmp: the pass is skipped", [] { return true; }, false, {}},
            {"every kind",
             [&] {
                 return write_utmp(utmp, boot + ssh + tty + x11 + xterm + v6 + mapped + dead) &&
                        patch_address(utmp, 6, "::ffff:1.2.3.4");
             },
             true,
             {"16:root:pts/0:10.0.0.5:" + u, "19:alice:tty1:10.9.8.7:" + u,
              "25:bob::0:10.9.8.7:" + u, "25:bob:pts/7:10.9.8.7:" + u,
              "16:carol:pts/1:0.0.0.0:" + u, "16:dave:pts/2:1.2.3.4:" + u}},
            {"unchanged", [] { return true; }, true, {}},
            {"utmp unreadable: skipped, nobody logs out",
             [&] { return ::rename(utmp.c_str(), "/run/utmp.away") == 0; },
             false,
             {}},
            {"readable again: nothing new",
             [&] { return ::rename("/run/utmp.away", utmp.c_str()) == 0; },
             true,
             {}},
            {"ssh and tty sessions end",
             [&] {
                 return write_utmp(utmp, x11 + xterm + v6 + mapped + dead) &&
                        patch_address(utmp, 3, "::ffff:1.2.3.4");
             },
             true,
             {"17:root:pts/0:10.0.0.5", "20:alice:tty1:10.9.8.7"}},
            {"script fails",
             [] {
                 std::ofstream(vesk_paths::log_script) << "#!/bin/bash\nexit 1\n";
                 return true;
             },
             false,
             {}},
        };
        return run_steps(steps, [&] { return login_pass(list, "10.9.8.7"); });
    });
    if (r.status == 77) {
        GTEST_SKIP() << r.output;
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "");
}

TEST(LogfailScript, EachFailedLogInOnceAcrossPassesRestartsAndRotation) {
    SKIP_UNLESS_ROOT();
    const auto r = host_ns::run_in_isolation([] {
        if (::mount("tmpfs", "/var/log", "tmpfs", 0, "mode=0755") != 0) {
            return std::string("cannot mount /var/log");
        }
        const std::string when = "2024-03-05T10:20:30,000000+00:00";
        auto fail = [&](const std::string& user, const std::string& addr) {
            return record(6, user, "ssh:notty", addr, addr, when);
        };
        const std::string btmp = vesk_paths::btmp_file, old = vesk_paths::btmp_rotated;
        std::string content; // what btmp holds, in text form
        auto append = [&](const std::string& recs) {
            content += recs;
            if (!write_utmp("/tmp/new.bin", content)) {
                return false;
            }
            // Appended in place, as the log-in programs do: the inode stays.
            return vesk_run({"/bin/sh", "-c", "cat /tmp/new.bin > /var/log/btmp"}).status == 0;
        };
        auto reader = std::make_unique<logfail_reader>(btmp, old, vesk_paths::logfail_state);
        const std::vector<step> steps = {
            {"no btmp", [] { return true; }, true, {}},
            {"btmp made: news from its first record",
             [&] { return append(fail("a", "10.0.0.1")); },
             true,
             {"32:a::10.0.0.1"}},
            {"restart without state: history is skipped",
             [&] {
                 ::unlink(vesk_paths::logfail_state);
                 reader = std::make_unique<logfail_reader>(btmp, old, vesk_paths::logfail_state);
                 return append(fail("b", "10.0.0.2"));
             },
             true,
             {}},
            {"one more",
             [&] { return append(fail("nosuch", "10.0.0.3")); },
             true,
             {"32:nosuch::10.0.0.3"}},
            {"nothing new", [] { return true; }, true, {}},
            {"restart with state: only what is new",
             [&] {
                 reader = std::make_unique<logfail_reader>(btmp, old, vesk_paths::logfail_state);
                 return append(fail("c", "10.0.0.4"));
             },
             true,
             {"32:c::10.0.0.4"}},
            {"script fails: the position stays",
             [&] {
                 ::rename(vesk_paths::get_logfail_script, "/usr/share/nqx/get_logfail.sh.keep");
                 std::ofstream(vesk_paths::get_logfail_script) << "#!/bin/bash\nexit 1\n";
                 ::chmod(vesk_paths::get_logfail_script, 0755);
                 return append(fail("d", "10.0.0.5"));
             },
             false,
             {}},
            {"script back: reported once",
             [&] {
                 return ::rename("/usr/share/nqx/get_logfail.sh.keep",
                                 vesk_paths::get_logfail_script) == 0;
             },
             true,
             {"32:d::10.0.0.5"}},
            {"rotated, with a late record in the old file",
             [&] {
                 if (!append(fail("e", "10.0.0.6")) || ::rename(btmp.c_str(), old.c_str()) != 0) {
                     return false;
                 }
                 content.clear();
                 return append(fail("f", "::ffff:10.0.0.7") + fail("g", "fe80::1") +
                               fail("h", "")) &&
                        patch_address(btmp, 0, "::ffff:10.0.0.7");
             },
             true,
             {"32:e::10.0.0.6", "32:f::10.0.0.7", "32:g::0.0.0.0", "32:h::10.9.8.7"}},
            {"emptied in place, then one record",
             [&] {
                 content.clear();
                 return vesk_run({"/bin/sh", "-c", ": > /var/log/btmp"}).status == 0 &&
                        append(fail("i#1.1.1.1", "10.0.0.8"));
             },
             true,
             {"32:i?1.1.1.1::10.0.0.8"}},
            {"nothing new after all that", [] { return true; }, true, {}},
        };
        std::string out = run_steps(steps, [&] { return reader->pass("10.9.8.7"); });
        // btmp was only read.
        const std::string dump = vesk_run({"utmpdump", btmp}).output;
        if (dump.find("i#1.1.1.1") == std::string::npos) {
            out += "btmp changed:\n" + dump;
        }
        return out;
    });
    if (r.status == 77) {
        GTEST_SKIP() << r.output;
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "");
}

} // namespace

namespace {

// The watch that spares M_LOGIN its script while utmp stays as it was.
TEST(UtmpWatch, RunsTheScriptOnlyWhenUtmpMayHaveChanged) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("utmp_watch." + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path utmp = dir / "utmp";
    std::ofstream(utmp) << std::string(384, '\0');

    utmp_watch watch(utmp.string());
    EXPECT_TRUE(watch.changed()) << "nothing read yet";
    watch.read();
    EXPECT_TRUE(watch.changed()) << "changed just now: a same-tick write may hide";
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_TRUE(watch.changed()) << "the last pass read it while it was fresh";
    watch.read();
    EXPECT_FALSE(watch.changed()) << "unchanged and settled: the last pass saw it all";
    EXPECT_FALSE(watch.changed());

    std::ofstream(utmp, std::ios::app) << std::string(384, 'x');
    EXPECT_TRUE(watch.changed()) << "a session was added";
    watch.read();
    EXPECT_TRUE(watch.changed()) << "changed within the last seconds";

    watch.forget();
    EXPECT_TRUE(watch.changed()) << "a failed pass reads again";
    fs::remove(utmp);
    EXPECT_TRUE(watch.changed()) << "a missing utmp is the script's to report";
    fs::remove_all(dir);
}

} // namespace
