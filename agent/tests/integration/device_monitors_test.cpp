// The real agent with its interface, CD-ROM and port workers in a private namespace: a veth pair,
// a fake drive under a tmpfs /sys/block with a real mount of it, and port stand-ins under a
// tmpfs /dev held open by a shell; the event lines the pipeline makes of their records.
#include "ns_harness.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

using vesk_testing::lines_of;

const char* const config = "[SERVER]\nSERVERIP=127.0.0.1\nSERADDR_TCP=127.0.0.2\n"
                           "SERPORT_TCP=10000\nTCP_INIT_FIRST=no\nCD_INTERVAL=1\n"
                           "PTHREAD_OFF=SEND_MSG;M_LOGIN;M_LOGFAIL;M_NET;M_PORT;M_FILE;M_USB;"
                           "SERVICE_AGENT;M_GET_UDP\n";

// Prints the code and text of every event line the agent made, one per line ("29 va").
const char* const run_script = R"(
    set -u
    log=/var/log/vesk_nqx.log
    wait_log() { # wait_log TEXT: up to 10 s for TEXT in the log
        for i in $(seq 200); do grep -qF -- "$1" $log 2>/dev/null && return 0; sleep 0.05; done
        echo "timed out waiting for: $1"
    }
    ip link add va type veth peer name vb
    ip link set va up; ip link set vb up
    for i in $(seq 100); do ip -o link show va | grep -q 'state UP' && break; sleep 0.05; done

    mount -t tmpfs -o mode=0755 tmpfs /sys/block
    mkdir -p /sys/block/sr0/device
    echo 11:0 >/sys/block/sr0/dev; echo 5 >/sys/block/sr0/device/type

    mount -t tmpfs -o mode=0755 tmpfs /dev
    mknod -m 666 /dev/null c 1 3; mknod -m 666 /dev/zero c 1 5
    mknod -m 666 /dev/random c 1 8; mknod -m 666 /dev/urandom c 1 9
    mknod -m 666 /dev/ttyS1 c 1 3; mknod -m 666 /dev/ttyS10 c 1 3

    "$AGENT" >/tmp/stdout 2>&1 &
    agent=$!
    wait_log 'start check if status!'
    wait_log 'SVR 5 26 sr0'

    ip link set va down; wait_log 'SVR 5 29 va'
    ip link set va up; wait_log 'SVR 5 28 va'

    mkdir /tmp/cd; mount -t tmpfs /dev/sr0 /tmp/cd; wait_log 'SVR 5 23 0 sr0'
    umount /tmp/cd; wait_log 'SVR 5 24 1 sr0'

    sleep 1000 </dev/ttyS10 & holder=$!
    wait_log 'SVR 5 19 1 ttyS10'
    sleep 1.2
    kill $holder; wait $holder 2>/dev/null
    wait_log 'SVR 5 20 0 ttyS10'
    sleep 1.2

    kill $agent; wait $agent
    grep -o 'msg=.*' $log | sed 's/^.* SVR 5 //'
)";

std::vector<std::string> lines_with(const std::vector<std::string>& lines, const std::string& end) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
        if (l.size() > end.size() && l.compare(l.size() - end.size(), end.size(), end) == 0) {
            out.push_back(l);
        }
    }
    return out;
}

TEST(DeviceMonitorsEndToEnd, EventLinesForInterfaceDriveAndPort) {
    SKIP_UNLESS_NAMESPACES();
    vesk_testing::ns_options options;
    options.plain_config = config;
    const auto result = vesk_testing::run_in_namespace(run_script, options);
    ASSERT_EQ(result.status, 0) << result.output;
    const auto lines = lines_of(result.output);
    using v = std::vector<std::string>;
    EXPECT_EQ(lines_with(lines, " va"), (v{"29 va", "28 va"})) << result.output;
    EXPECT_EQ(lines_with(lines, " vb"), (v{"29 vb", "28 vb"})) << result.output;
    EXPECT_EQ(lines_with(lines, " 0 sr0"), (v{"23 0 sr0"})) << result.output;
    EXPECT_EQ(lines_with(lines, " 1 sr0"), (v{"24 1 sr0"})) << result.output;
    EXPECT_GE(std::count(lines.begin(), lines.end(), "26 sr0"), 4)
        << result.output; // once a second
    EXPECT_EQ(lines_with(lines, " ttyS10"), (v{"19 1 ttyS10", "20 0 ttyS10"})) << result.output;
    EXPECT_EQ(lines_with(lines, " ttyS1"), v{}) << result.output; // never held
    for (const auto& l : lines) {
        EXPECT_EQ(l.find("timed out"), std::string::npos) << result.output;
    }
}

} // namespace
