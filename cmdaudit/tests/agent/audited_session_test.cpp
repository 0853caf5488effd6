// An audited terminal on an installed host, end to end: the agent's and the audit library's files
// installed as the packages install them (testing/nsrun), the real agent sending to the device
// simulator, a local log-in of root in utmp, and a bash session under the installed qmt-session on
// a pty of script(1). What root types and what bash prints must reach the device as the agent's
// command and output event lines.
#include "ns_harness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <unistd.h>

namespace {

using vesk_testing::lines_of;

const char* const config = "[SERVER]\nSERVERIP=127.0.0.1\nSERADDR_TCP=127.0.0.2\n"
                           "SERPORT_TCP=10000\nTCP_INIT_FIRST=no\nLOGIN=yes\nINPUT=yes\n"
                           "ECHO=yes\nUDP_PORT=9999\nPTHREAD_OFF=M_LOGFAIL;M_NET;M_PORT;M_FILE;"
                           "M_USB;M_IF;M_SERIAL;M_CDROM_EXIST;M_CDROM_CHANGE\n";

const char* const steps = R"sh(
# A local log-in of root, as login(1) records it.
printf '[7] [04242] [tty1] [root] [tty1] [] [0.0.0.0] [%s]\n' "$(date -u +%Y-%m-%dT%H:%M:%S,000000+00:00)" |
    utmpdump -r >/run/utmp 2>/dev/null

start_device_and_agent
wait_for /tmp/sim.out ' SVR 5 15 ' || exit 1

printf "PS1='\\\\u@\\\\h:\\\\w\\\\$ '\nHISTFILE=/dev/null\n" >/tmp/bashrc
mkfifo /tmp/keys
# The user's terminal: script(1) gives the session a pty, the keys come through the fifo.
cd /tmp
env -u SSH_CONNECTION -u SSH_CLIENT -u DISPLAY HOME=/root TERM=xterm \
    script -qfec "/usr/share/qmt/bin/qmt-session --shell /bin/bash -- --noprofile --rcfile /tmp/bashrc" \
    /dev/null </tmp/keys >/tmp/screen 2>&1 &
session=$!
exec 4>/tmp/keys
wait_for /tmp/screen 'root@probe-test:' || { cat /tmp/screen; exit 1; }
printf 'ls -l /usr/share/qmt\r' >&4
wait_for /tmp/sim.out 'ls -l /usr/share/qmt' 100
printf 'echo marker-$((6*7))\r' >&4
wait_for /tmp/sim.out 'marker-42' 100
printf 'exit\r' >&4
wait $session
kill $agent; wait $agent 2>/dev/null
echo "--sim"; cat /tmp/sim.out
echo "--screen"; cat -v /tmp/screen
echo "--library"; cat /var/log/qmt.log 2>/dev/null | tail -20
echo "--agent"; grep -h -A3 'Sanitizer' /tmp/stdout | head -20
)sh";

bool any_matches(const std::vector<std::string>& lines, const std::string& pattern) {
    const std::regex re(pattern);
    for (const auto& line : lines)
        if (std::regex_search(line, re))
            return true;
    return false;
}

} // namespace

TEST(AuditedSession, TypedCommandsAndTheirOutputReachTheDevice) {
    if (!vesk_testing::can_make_namespaces())
        GTEST_SKIP() << "needs root to make private namespaces";
    if (::access("/usr/bin/script", X_OK) != 0)
        GTEST_SKIP() << "needs script(1) (bsdutils)";
    vesk_testing::ns_options options;
    options.plain_config = config;
    const auto r =
        vesk_testing::run_in_namespace(std::string(vesk_testing::shell_prelude) + steps, options);
    const std::string& out = r.output;
    ASSERT_EQ(out.find("timed out"), std::string::npos) << out;
    const auto lines = lines_of(out.substr(0, out.find("--screen\n")));

    const std::string head = "127\\.0\\.0\\.2 event <5> [0-9: -]+ probe-test SVR 5 ";
    // The command event: the typed line and the directory the prompt shows, with their lengths.
    EXPECT_TRUE(any_matches(lines, head + "12 .* root [^ ]+ 4 /tmp 20 ls -l /usr/share/qmt$"))
        << out;
    EXPECT_TRUE(any_matches(lines, head + "12 .* echo marker-\\$\\(\\(6\\*7\\)\\)$")) << out;
    // The output event: what bash printed for it.
    EXPECT_TRUE(any_matches(lines, head + "13 .* root [^ ]+ [0-9]+ .*marker-42")) << out;
    EXPECT_EQ(out.find("ERROR: AddressSanitizer"), std::string::npos) << out;
}
