// Real log-ins through the real agent: the host's own sshd (with PAM, as a stock Debian host runs
// it) listens on 127.0.0.1 in a private namespace and writes utmp and btmp itself; the agent runs
// its log-in and failed-log-in monitors against them and sends its events to the device
// simulator on 127.0.0.2. A key session from 127.0.0.7 must reach the device as one log-in and,
// when it ends, one log-out; an attempt for an unknown user from 127.0.0.8 as one failed log-in.
#include "login_config.h"
#include "ns_harness.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using vesk_testing::lines_of;

// Prints "MARK NAME TIME" lines at the steps the test compares with, then the simulator's lines,
// the agent's log and what sshd wrote to btmp.
const char* const script = R"sh(
mark() { echo "MARK $1 $(date '+%Y-%m-%d %H:%M:%S')"; }

# sshd as a Debian host has it: host keys, a privilege separation directory, and a btmp it agrees
# to write (root-owned, not readable by others).
ssh-keygen -A >/dev/null
mkdir -p /run/sshd /tmp/home /tmp/client
chown root:utmp /var/log/btmp && chmod 0660 /var/log/btmp
useradd -M -d /tmp/home/vtest -s /bin/sh vtest
mkdir -p /tmp/home/vtest/.ssh
ssh-keygen -q -t ed25519 -N '' -f /tmp/client/key
cp /tmp/client/key.pub /tmp/home/vtest/.ssh/authorized_keys
chown -R vtest: /tmp/home/vtest && chmod 0700 /tmp/home/vtest/.ssh
/usr/sbin/sshd -D -e -o ListenAddress=127.0.0.1 -p 2222 -o UsePAM=yes 2>/tmp/sshd.err &
sshd=$!
wait_for /tmp/sshd.err 'Server listening on 127.0.0.1 port 2222' || exit 1
client() { HOME=/tmp/client ssh -F /dev/null -p 2222 -o StrictHostKeyChecking=no \
    -o UserKnownHostsFile=/dev/null -o BatchMode=yes -o LogLevel=ERROR "$@"; }

start_device_and_agent
# The failed-log-in monitor's first pass sets its position at the end of btmp.
wait_for /usr/share/nqx/logfail.pos ' ' || exit 1
sleep 0.2

# A session on a terminal (sshd records only those in utmp), open for three seconds.
mark session-start
client -tt -b 127.0.0.7 -i /tmp/client/key vtest@127.0.0.1 'sleep 3' >/dev/null &
session=$!
wait_for /tmp/sim.out ' SVR 5 15 ' 60
mark login-seen
kill -0 $session 2>/dev/null && echo "MARK open-at-login yes"
echo "MARK logouts-at-login $(count /tmp/sim.out ' SVR 5 16 ')"
wait $session
echo "MARK session-status $?"
wait_for /tmp/sim.out ' SVR 5 16 ' 60
sleep 1 # twenty more passes: nothing may be reported again

client -o PreferredAuthentications=password -b 127.0.0.8 nosuchuser@127.0.0.1 true 2>/dev/null
wait_for /tmp/sim.out ' SVR 5 14 ' 60
sleep 1

kill $agent; wait $agent 2>/dev/null
kill $sshd; wait $sshd 2>/dev/null
echo "--sim"; cat /tmp/sim.out
echo "--btmp"; utmpdump /var/log/btmp 2>/dev/null
echo "--sshd"; cat /tmp/sshd.err
echo "--agent"; grep -h -A3 'Sanitizer' /tmp/stdout | head -20
echo "--log"; cat $log
)sh";

const std::string stamp = R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d))";
const std::string device_head = "127\\.0\\.0\\.2 event <5> " + stamp + " probe-test SVR 5 ";

time_t seconds_of(const std::string& text) {
    std::tm tm = {};
    tm.tm_isdst = -1;
    if (::strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm) == nullptr) {
        return -1;
    }
    return std::mktime(&tm);
}

// The lines matching `pattern`, with their groups.
std::vector<std::smatch> matches(const std::vector<std::string>& lines,
                                 const std::string& pattern) {
    const std::regex re(pattern);
    std::vector<std::smatch> found;
    for (const auto& line : lines) {
        std::smatch m;
        if (std::regex_match(line, m, re)) {
            found.push_back(m);
        }
    }
    return found;
}

std::string mark_of(const std::vector<std::string>& lines, const std::string& name) {
    const std::string head = "MARK " + name + " ";
    for (const auto& line : lines) {
        if (line.rfind(head, 0) == 0) {
            return line.substr(head.size());
        }
    }
    return "";
}

bool runnable(const char* path) {
    return ::access(path, X_OK) == 0;
}

TEST(SshdLogins, AKeySessionAndAnUnknownUserReachTheDeviceOnceEach) {
    SKIP_UNLESS_NAMESPACES();
    for (const char* tool : {"/usr/sbin/sshd", "/usr/bin/ssh", "/usr/sbin/useradd"}) {
        if (!runnable(tool)) {
            GTEST_SKIP() << "needs " << tool << " (openssh-server, openssh-client, passwd)";
        }
    }
    vesk_testing::ns_options options;
    options.plain_config = login_monitors_config;
    const auto r =
        vesk_testing::run_in_namespace(std::string(vesk_testing::shell_prelude) + script, options);
    const std::string& out = r.output;
    const auto lines = lines_of(out);
    ASSERT_EQ(out.find("timed out"), std::string::npos) << out;

    // sshd itself recorded what the agent is to report: one failed attempt in btmp.
    const size_t btmp = out.find("--btmp\n"), sshd = out.find("--sshd\n");
    ASSERT_NE(btmp, std::string::npos) << out;
    const auto btmp_lines = lines_of(out.substr(btmp, sshd - btmp));
    ASSERT_EQ(btmp_lines.size(), 2u) << out;
    EXPECT_NE(btmp_lines[1].find("[nosuchuser]"), std::string::npos) << out;

    // Log-in: the session's user and peer address, while it is still open.
    const auto logins =
        matches(lines, device_head + "15 127\\.0\\.0\\.1 127\\.0\\.0\\.7 " + stamp + " vtest");
    ASSERT_EQ(logins.size(), 1u) << out;
    EXPECT_EQ(mark_of(lines, "open-at-login"), "yes") << out;
    EXPECT_EQ(mark_of(lines, "logouts-at-login"), "0") << out;
    EXPECT_EQ(mark_of(lines, "session-status"), "0") << out;
    const std::string login_time = logins[0][2];
    EXPECT_GE(seconds_of(login_time), seconds_of(mark_of(lines, "session-start"))) << out;
    EXPECT_LE(seconds_of(login_time), seconds_of(mark_of(lines, "login-seen"))) << out;

    // Log-out: the stored session's log-in time, and the time the session was seen gone.
    const auto logouts = matches(lines, device_head + "16 127\\.0\\.0\\.1 127\\.0\\.0\\.7 " +
                                            stamp + " vtest " + stamp);
    ASSERT_EQ(logouts.size(), 1u) << out;
    EXPECT_EQ(std::string(logouts[0][2]), login_time) << out;
    EXPECT_GE(seconds_of(logouts[0][3]) - seconds_of(login_time), 2) << out;

    // Failed log-in: the name tried and the peer address from btmp.
    const auto failures =
        matches(lines, device_head + "14 127\\.0\\.0\\.1 127\\.0\\.0\\.8 " + stamp + " nosuchuser");
    EXPECT_EQ(failures.size(), 1u) << out;

    // Nothing else came from the two monitors, and the agent ran clean.
    EXPECT_EQ(matches(lines, device_head + "1[456] .*").size(), 3u) << out;
    EXPECT_EQ(out.find("malformed"), std::string::npos) << out;
    EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
}

} // namespace
