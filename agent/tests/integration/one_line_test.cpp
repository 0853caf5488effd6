// Outside text with line ends, end to end: the real agent with its UDP intake and watched-path
// workers in a private namespace, datagrams from the datagram sender, a file created under the
// watched path, and the event lines the device simulator receives. Each event stays one event
// line on the device and one line in the agent's log.
#include "ns_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <string>
#include <unistd.h>

namespace {

using vesk_testing::lines_of;

const char* const config = "[SERVER]\nSERVERIP=127.0.0.1\nSERADDR_TCP=127.0.0.2\n"
                           "SERPORT_TCP=10000\nTCP_INIT_FIRST=no\nUDP_PORT=9999\n"
                           "MONPATH=/tmp/watched/\nPLATFORM_CODE=UTF-8\n"
                           "PTHREAD_OFF=M_LOGIN;M_LOGFAIL;M_NET;M_PORT;M_USB;M_IF;M_SERIAL;"
                           "M_CDROM_EXIST;M_CDROM_CHANGE\n";

// The forged text a line end would have turned into a log line of its own.
const char* const forged = "2026-01-01 00:00:00 ERROR [1:forged.cpp:forged:1] forged";

const char* const run_script = R"sh(
    mkdir -p /tmp/watched
    start_device_and_agent
    wait_for $log 'start init udp port=9999' >/dev/null
    sleep 1
    cat >/tmp/datagrams <<EOF
{"kind": "passwd", "change": "1", "username": "mallory", "dir": "/home/m\n$FORGED"}
{"kind": "audit", "type": 149, "members": {"pid": 1234, "result": "id"}}
EOF
    python3 "$SOURCE_DIR/testing/udp_datagram_sender.py" 9999 /tmp/datagrams
    wait_for /tmp/sim.out 'SVR 5 35' >/dev/null
    : >"/tmp/watched/a
$FORGED"
    wait_for /tmp/sim.out 'SVR 5 34' >/dev/null
    sleep 1
    kill $agent; wait $agent 2>/dev/null
    echo "== device"; cat /tmp/sim.out
    echo "== log"; grep -v " DEBUG \\[" $log
)sh";

TEST(OneLine, ALineEndInADatagramOrAFileNameGivesOneEventLineAndOneLogLine) {
    SKIP_UNLESS_NAMESPACES();
    vesk_testing::ns_options options;
    options.plain_config = config;
    const auto result = vesk_testing::run_in_namespace(std::string(vesk_testing::shell_prelude) +
                                                           "FORGED='" + forged + "'\n" + run_script,
                                                       options);
    ASSERT_EQ(result.status, 0) << result.output;
    const auto lines = lines_of(result.output);
    const auto log_at = std::find(lines.begin(), lines.end(), "== log");
    ASSERT_NE(log_at, lines.end()) << result.output;
    const std::vector<std::string> device(lines.begin(), log_at), log(log_at + 1, lines.end());

    // one whole event line each, the line end a '?'; nothing else came from the forged text
    const std::string f = forged;
    const std::vector<std::string> want = {
        "127.0.0.2 event <2> ", " probe-test SVR 5 35 127.0.0.1 /home/m?" + f + " mallory 新增用户",
        "127.0.0.2 event <4> ",
        " probe-test SVR 5 34 127.0.0.1 root /tmp/watched/a?" + f + " 0 0 0"};
    for (size_t i = 0; i < want.size(); i += 2) {
        const auto has = [&](const std::string& l) {
            return l.rfind(want[i], 0) == 0 && l.find(want[i + 1]) != std::string::npos &&
                   l.size() == l.find(want[i + 1]) + want[i + 1].size();
        };
        EXPECT_EQ(std::count_if(device.begin(), device.end(), has), 1) << want[i + 1] << "\n"
                                                                       << result.output;
    }
    for (const auto& l : device) {
        EXPECT_EQ(l.rfind("forged", 0), std::string::npos) << l;
        EXPECT_EQ(l.find("\\x0a"), std::string::npos) << l;
        EXPECT_EQ(l.find("\\x0d"), std::string::npos) << l;
    }

    // in the log: every line begins as the logger begins one; the forged text stays inside them
    ASSERT_FALSE(log.empty()) << result.output;
    const std::regex log_line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (DEBUG|INFO|NOTICE|ERROR) \[.*)");
    size_t event_lines = 0, datagram_errors = 0;
    for (const auto& l : log) {
        EXPECT_TRUE(std::regex_match(l, log_line)) << l;
        event_lines += l.find("] msg=<") != std::string::npos && l.find(f) != std::string::npos;
        // the audit library's JSON spans lines; a datagram refused is logged on one
        datagram_errors +=
            l.find(" ERROR [") != std::string::npos &&
            l.find("recv cmd or echo error !!!type(0x15)\tmsg({\\x0a") != std::string::npos;
    }
    EXPECT_EQ(event_lines, 2u) << result.output;
    EXPECT_EQ(datagram_errors, 1u) << result.output;
}

} // namespace
