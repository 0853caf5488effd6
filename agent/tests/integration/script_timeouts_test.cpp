// The real agent in a private namespace with one of its scripts hung (`exec sleep 3600`): the
// run is killed at its bound and logged once, the worker that ran it goes on, and the others
// never wait for it.
#include "ns_harness.h"
#include "speed_bound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>

namespace {

using vesk_testing::lines_of;

constexpr int config_bound_ms = 5000; // de.sh's bound

std::string config_with(const std::string& server_ip, const std::string& pthread_off) {
    return "[SERVER]\nSERVERIP=" + server_ip +
           "\nSERADDR_TCP=127.0.0.2\nSERPORT_TCP=10000\nTCP_INIT_FIRST=no\nUDP_PORT=9999\n"
           "PLATFORM_CODE=UTF-8\nPTHREAD_OFF=" +
           pthread_off + "\n";
}

const char* const monitors_off =
    "M_LOGIN;M_LOGFAIL;M_NET;M_PORT;M_FILE;M_USB;M_IF;M_SERIAL;M_CDROM_EXIST;M_CDROM_CHANGE";

// Starts the device simulator and the agent; `timed NAME` sends one user-change datagram for
// the user NAME and prints "NAME <ms>", the time until its event line reached the device.
const char* const agent_with_device = R"sh(
    ms() { date +%s%3N; }
    start_device_and_agent
    wait_for $log 'start init udp port=9999' >/dev/null
    timed() {
        printf '{"kind": "passwd", "change": "1", "username": "%s", "dir": "/home/%s"}\n' \
            "$1" "$1" >/tmp/datagram
        local t0=$(ms)
        python3 "$SOURCE_DIR/testing/udp_datagram_sender.py" 9999 /tmp/datagram
        wait_for /tmp/sim.out " $1 " 400 >/dev/null
        echo "$1 $(( $(ms) - t0 ))"
    }
)sh";

// "NAME <ms>" lines of the output.
std::map<std::string, long> timings(const std::vector<std::string>& lines) {
    std::map<std::string, long> found;
    for (const auto& line : lines) {
        std::istringstream in(line);
        std::string name;
        long ms = 0;
        if (in >> name >> ms && in.eof()) {
            found[name] = ms;
        }
    }
    return found;
}

size_t count_with(const std::vector<std::string>& lines, const std::vector<std::string>& parts) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return std::all_of(parts.begin(), parts.end(),
                           [&](const std::string& p) { return l.find(p) != std::string::npos; });
    });
}

long plain_ms(double ms) {
    return static_cast<long>(speed_bound::at_most(ms));
}

// de.sh hangs after the agent connected, and the stored file changes, so the next event line
// must decrypt again: that line waits for de.sh's bound once and carries the last good address;
// the lines after it do not wait again, and the time-out is logged once.
TEST(ScriptTimeouts, AHungDecryptionDelaysOneEventLineOnceAndKeepsTheLastGoodAddress) {
    SKIP_UNLESS_NAMESPACES();
    vesk_testing::ns_options options;
    options.plain_config = config_with("10.1.1.1", monitors_off);
    const std::string changed = config_with("10.9.9.9", monitors_off);
    const std::string script = std::string(vesk_testing::shell_prelude) + agent_with_device +
                               "printf '%s' '" + changed + R"sh(' >/tmp/changed
        timed before
        printf '#!/bin/sh\nexec sleep 3600\n' >/usr/share/nqx/de.sh
        /usr/share/nqx/en.sh /tmp/changed
        timed hung
        timed after1
        timed after2
        kill $agent; wait $agent 2>/dev/null
        echo "== device"; grep ' SVR 5 35 ' /tmp/sim.out
        echo "== log"; grep ' ERROR \[' $log
    )sh";
    const auto result = vesk_testing::run_in_namespace(script, options);
    ASSERT_EQ(result.status, 0) << result.output;
    const auto lines = lines_of(result.output);
    const auto took = timings(lines);
    ASSERT_EQ(took.size(), 4u) << result.output;
    EXPECT_LT(took.at("before"), plain_ms(2000)) << result.output;
    // At most the bound and a little, not for ever; and it did wait for de.sh.
    EXPECT_GE(took.at("hung"), config_bound_ms - 500) << result.output;
    EXPECT_LT(took.at("hung"), config_bound_ms + plain_ms(2000)) << result.output;
    EXPECT_LT(took.at("after1"), plain_ms(1500)) << result.output;
    EXPECT_LT(took.at("after2"), plain_ms(1500)) << result.output;

    for (const char* user : {"before", "hung", "after1", "after2"}) {
        EXPECT_EQ(count_with(lines, {" SVR 5 35 10.1.1.1 /home/", std::string(" ") + user + " "}),
                  1u)
            << user << "\n"
            << result.output;
    }
    EXPECT_EQ(count_with(lines, {"10.9.9.9"}), 0u) << result.output;
    EXPECT_EQ(count_with(lines, {" ERROR [", "/usr/share/nqx/de.sh did not end within 5 s, its "
                                             "process group was killed"}),
              1u)
        << result.output;
}

// serial.sh hangs on its first run only: that pass is skipped with one time-out line, the next
// pass runs and reports the port, and event lines of another worker meanwhile do not wait.
TEST(ScriptTimeouts, AHungMonitorScriptSkipsOnePassAndTheOtherWorkersGoOn) {
    SKIP_UNLESS_NAMESPACES();
    vesk_testing::ns_options options;
    options.plain_config = config_with(
        "10.1.1.1",
        "M_LOGIN;M_LOGFAIL;M_NET;M_PORT;M_FILE;M_USB;M_IF;M_CDROM_EXIST;M_CDROM_CHANGE");
    const std::string script = std::string(vesk_testing::shell_prelude) + R"sh(
        cat >/usr/share/nqx/serial.sh <<'EOF'
#!/bin/sh
if [ ! -e /tmp/hung_once ]; then : >/tmp/hung_once; exec sleep 3600; fi
echo 'ttyS7#4242'
EOF
        chmod 755 /usr/share/nqx/serial.sh
)sh" + agent_with_device + R"sh(
        for i in $(seq 200); do [ -e /tmp/hung_once ] && break; sleep 0.05; done
        timed during
        wait_for $log 'serial(ttyS7) has been Occupied' 300
        kill $agent; wait $agent 2>/dev/null
        echo "== log"; grep -E ' ERROR \[|serial\(' $log
    )sh";
    const auto result = vesk_testing::run_in_namespace(script, options);
    ASSERT_EQ(result.status, 0) << result.output;
    const auto lines = lines_of(result.output);
    const auto took = timings(lines);
    ASSERT_EQ(took.count("during"), 1u) << result.output;
    EXPECT_LT(took.at("during"), plain_ms(1500)) << result.output;
    EXPECT_EQ(count_with(lines, {" ERROR [", "/usr/share/nqx/serial.sh did not end within 5 s, "
                                             "its process group was killed"}),
              1u)
        << result.output;
    EXPECT_EQ(count_with(lines, {"serial(ttyS7) has been Occupied"}), 1u) << result.output;
    EXPECT_EQ(count_with(lines, {"timed out waiting for"}), 0u) << result.output;
}

// A start-up whose first decryption hangs goes on after the bound, as after any failed first
// read: defaults, then the workers.
TEST(ScriptTimeouts, AStartUpWithAHungDecryptionGoesOnAfterTheBound) {
    SKIP_UNLESS_NAMESPACES();
    const auto result = vesk_testing::run_in_namespace(std::string(vesk_testing::shell_prelude) +
                                                       R"sh(
        printf '#!/bin/sh\nexec sleep 3600\n' >/usr/share/nqx/de.sh
        "$AGENT" >/tmp/stdout 2>&1 &
        agent=$!
        wait_for $log 'start monitors!!!' 400
        kill $agent; wait $agent 2>/dev/null
        grep -E ' ERROR \[|start monitors!!!' $log
    )sh");
    ASSERT_EQ(result.status, 0) << result.output;
    const auto lines = lines_of(result.output);
    EXPECT_EQ(count_with(lines, {"timed out waiting for"}), 0u) << result.output;
    EXPECT_GE(count_with(lines, {" ERROR [", "/usr/share/nqx/de.sh did not end within 5 s"}), 1u)
        << result.output;
    EXPECT_EQ(count_with(lines, {"start monitors!!!"}), 1u) << result.output;
}

} // namespace
