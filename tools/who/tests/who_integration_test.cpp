// Runs the built lister against record files placed at /var/run/utmp inside a private mount
// namespace (see run_in_namespace.sh), and compares it with coreutils who on the same files.
#include "process.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace who_test {
namespace {

const std::vector<std::string> kEnv = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "TZ=CST-8",
                                       "LC_ALL=C"};
constexpr off_t kRecordSize = 384;
const std::string kLongUser = "abcdefghijklmnopqrstuvwxyz012345"; // 32 bytes: no NUL in the record

// One record in the text form that utmpdump -r reads back.
struct Record {
    int type;
    int pid;
    std::string id; // at most 4 characters
    std::string user, line, host;
    std::string time; // ISO 8601 as utmpdump writes it
};

std::string dump_line(const Record& r) {
    char head[32];
    // utmpdump reads the type, pid and id at fixed columns; the other fields are free length.
    snprintf(head, sizeof head, "[%d] [%05d] [%-4.4s] ", r.type, r.pid, r.id.c_str());
    return head + ("[" + r.user + "] [" + r.line + "] [" + r.host + "] [] [" + r.time + "]\n");
}

const std::vector<Record> kSessions = {
    {7, 1001, "ts/0", "alice", "pts/0", "10.0.0.5", "2024-03-01T08:30:15,000000+00:00"},
    {7, 1002, ":0", "bob", "", ":0", "2024-03-01T09:00:00,000000+00:00"},
    {7, 1003, "ts/1", "carol", ":0", ":0", "2024-03-01T10:00:00,000000+00:00"},
    {7, 1004, "ts/2", "dave", "gw.example", "gw.example", "2024-03-01T10:30:00,000000+00:00"},
    {7, 1005, "tty1", "erin", "tty1", "", "2024-03-01T11:00:00,000000+00:00"},
    {7, 1006, "ts/3", kLongUser, "pts/3", "h.example", "2024-03-01T11:30:00,000000+00:00"},
    {7, 1007, "ts/4", "gina", "pts/4", "old.example", "1960-06-15T12:00:00,000000+00:00"},
    {8, 1008, "ts/5", "frank", "pts/5", "", "2024-03-01T12:00:00,000000+00:00"},
    {2, 0, "~~", "reboot", "~", "6.1.0", "2024-03-01T07:00:00,000000+00:00"},
    {6, 1010, "tty2", "LOGIN", "tty2", "", "2024-03-01T07:00:05,000000+00:00"},
};

// The listing of kSessions in the zone CST-8, by terminal rule.
const std::string kSessions60 = "alice\tpts/0\t2024-03-01 16:30:15\t10.0.0.5\t\n"
                                "bob\tX11\t2024-03-01 17:00:00\t:0\t\n"
                                "carol\t:0\t2024-03-01 18:00:00\t:0\t\n"
                                "dave\tgw.example\t2024-03-01 18:30:00\tgw.example\t\n"
                                "erin\ttty1\t2024-03-01 19:00:00\t\n" +
                                kLongUser +
                                "\tpts/3\t2024-03-01 19:30:00\th.example\t\n"
                                "gina\tpts/4\t1960-06-15 20:00:00\told.example\t\n";
const std::string kSessions80 = "alice\tpts/0\t2024-03-01 16:30:15\t10.0.0.5\t\n"
                                "bob\t\t2024-03-01 17:00:00\t:0\t\n"
                                "carol\t:0\t2024-03-01 18:00:00\t:0\t\n"
                                "dave\tX11\t2024-03-01 18:30:00\tgw.example\t\n"
                                "erin\ttty1\t2024-03-01 19:00:00\t\n" +
                                kLongUser +
                                "\tpts/3\t2024-03-01 19:30:00\th.example\t\n"
                                "gina\tpts/4\t1960-06-15 20:00:00\told.example\t\n";
const std::string kSessionsPlain = "alice\t2024-03-01 16:30:15\t10.0.0.5\t\n"
                                   "bob\t2024-03-01 17:00:00\t:0\t\n"
                                   "carol\t2024-03-01 18:00:00\t:0\t\n"
                                   "dave\t2024-03-01 18:30:00\tgw.example\t\n"
                                   "erin\t2024-03-01 19:00:00\t\n" +
                                   kLongUser +
                                   "\t2024-03-01 19:30:00\th.example\t\n"
                                   "gina\t1960-06-15 20:00:00\told.example\t\n";

enum class Fixture { Sessions, Truncated, Empty, Missing };

// Record files built once with utmpdump -r for the whole suite.
class Fixtures {
public:
    Fixtures() {
        build(kSessions, sessions_path());
        // A second record cut after 60 bytes (its type, pid, terminal, id and part of the user):
        // listing it would show "mallory" with alice's time and host.
        build({kSessions[0], {7, 1099, "ts/9", "mallory", "pts/9", "", kSessions[0].time}},
              truncated_path());
        if (truncate(truncated_path().c_str(), kRecordSize + 60) != 0) {
            throw std::runtime_error("truncate failed");
        }
        write_file(dir_.file("empty"), "");
    }

    std::string path(Fixture f) const {
        switch (f) {
        case Fixture::Sessions:
            return sessions_path();
        case Fixture::Truncated:
            return truncated_path();
        case Fixture::Empty:
            return dir_.file("empty");
        case Fixture::Missing:
            break;
        }
        return "none";
    }

    std::string sessions_path() const { return dir_.file("sessions"); }

private:
    std::string truncated_path() const { return dir_.file("truncated"); }

    void build(const std::vector<Record>& records, const std::string& out) const {
        std::string text;
        for (const auto& r : records) {
            text += dump_line(r);
        }
        const std::string text_path = out + ".txt";
        write_file(text_path, text);
        auto result = run_process({"utmpdump", "-r"}, kEnv, text_path, out);
        if (result.status != 0) {
            throw std::runtime_error("utmpdump -r failed for " + text_path);
        }
    }

    TempDir dir_;
};

const Fixtures& fixtures() {
    static const Fixtures instance;
    return instance;
}

ProcessResult run_who(Fixture fixture, const std::string& mode, const std::string& run_as,
                      const std::vector<std::string>& args) {
    std::vector<std::string> argv = {
        "/bin/sh", WHO_NAMESPACE_RUNNER, fixtures().path(fixture), mode, run_as, WHO_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, kEnv);
}

#define SKIP_UNLESS_ROOT()                                                                         \
    do {                                                                                           \
        if (geteuid() != 0)                                                                        \
            GTEST_SKIP() << "needs root: the test mounts a private tmpfs over /run in its own "    \
                            "mount namespace";                                                     \
    } while (0)

struct Case {
    const char* name;
    Fixture fixture;
    const char* mode;
    const char* run_as;
    std::vector<std::string> args;
    std::string out;
    int status;
};

const Case kCases[] = {
    {"no_argument", Fixture::Sessions, "0644", "root", {}, "", 0},
    {"two_arguments", Fixture::Sessions, "0644", "root", {"60", "80"}, "", 0},
    {"no_argument_and_no_file", Fixture::Missing, "0644", "root", {}, "", 0},
    {"argument_60", Fixture::Sessions, "0644", "root", {"60"}, kSessions60, 0},
    {"argument_80", Fixture::Sessions, "0644", "root", {"80"}, kSessions80, 0},
    {"argument_1", Fixture::Sessions, "0644", "root", {"1"}, kSessionsPlain, 0},
    {"argument_empty", Fixture::Sessions, "0644", "root", {""}, kSessionsPlain, 0},
    {"argument_600", Fixture::Sessions, "0644", "root", {"600"}, kSessionsPlain, 0},
    {"argument_6", Fixture::Sessions, "0644", "root", {"6"}, kSessionsPlain, 0},
    {"truncated_last_record",
     Fixture::Truncated,
     "0644",
     "root",
     {"60"},
     "alice\tpts/0\t2024-03-01 16:30:15\t10.0.0.5\t\n",
     0},
    {"empty_file", Fixture::Empty, "0644", "root", {"60"}, "", 0},
    {"missing_file", Fixture::Missing, "0644", "root", {"60"}, "", 1},
    {"unprivileged_readable", Fixture::Sessions, "0644", "nobody", {"80"}, kSessions80, 0},
    {"unprivileged_unreadable", Fixture::Sessions, "0600", "nobody", {"80"}, "", 1},
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class WhoCase : public testing::TestWithParam<Case> {};

TEST_P(WhoCase, prints_and_exits_as_expected) {
    SKIP_UNLESS_ROOT();
    const Case& c = GetParam();
    auto result = run_who(c.fixture, c.mode, c.run_as, c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(Table, WhoCase, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// The fields coreutils who shows for one session; it pads its columns and prints minutes.
struct PeerLine {
    std::string user, line, minute, host;
};

// coreutils prints the user padded to 8, a space, the terminal padded to 12, a space, the time
// "YYYY-MM-DD HH:MM" and, when there is a host, " (host)". Users and terminals hold no spaces.
PeerLine parse_peer_line(const std::string& text) {
    PeerLine p;
    p.user = text.substr(0, text.find(' '));
    const size_t line_at = std::max<size_t>(8, p.user.size()) + 1;
    p.line = text.substr(line_at, text.find(' ', line_at) - line_at);
    p.minute = text.substr(line_at + std::max<size_t>(12, p.line.size()) + 1, 16);
    const size_t open = text.rfind(" (");
    if (!text.empty() && text.back() == ')' && open != std::string::npos) {
        p.host = text.substr(open + 2, text.size() - open - 3);
    }
    return p;
}

std::vector<std::string> lines_of(const std::string& text) {
    auto lines = split(text, '\n');
    if (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

TEST(WhoPeer, agrees_with_coreutils_on_users_terminals_and_hosts) {
    SKIP_UNLESS_ROOT();
    // coreutils prints ISO dates only outside the C locale.
    auto peer = run_process({"/usr/bin/who", fixtures().sessions_path()},
                            {"PATH=/usr/bin:/bin", "TZ=CST-8", "LC_ALL=C.UTF-8"});
    ASSERT_EQ(peer.status, 0);
    auto ours = run_who(Fixture::Sessions, "0644", "root", {"60"});
    ASSERT_EQ(ours.status, 0);

    const auto peer_lines = lines_of(peer.out);
    const auto our_lines = lines_of(ours.out);
    ASSERT_EQ(our_lines.size(), peer_lines.size()) << ours.out << "---\n" << peer.out;
    for (size_t i = 0; i < our_lines.size(); ++i) {
        SCOPED_TRACE(our_lines[i] + " | " + peer_lines[i]);
        const PeerLine p = parse_peer_line(peer_lines[i]);
        const auto f = split(our_lines[i], '\t'); // user, terminal, time, [host,] ""
        ASSERT_GE(f.size(), 4u);
        EXPECT_EQ(f[0], p.user);
        // With "60" an empty terminal (a graphical session) is shown as X11.
        EXPECT_EQ(f[1], p.line.empty() ? "X11" : p.line);
        EXPECT_EQ(f[2].substr(0, 16), p.minute);
        EXPECT_EQ(f.size() == 5 ? f[3] : "", p.host);
    }
}

} // namespace
} // namespace who_test
