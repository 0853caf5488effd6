// The log-in monitors of the real agent wake on the changes of utmp and btmp, not on a clock:
// while both stay as they are neither log.sh runs (every run is written down by a wrapper around
// the real script) nor do the threads look every 50 ms (the agent's voluntary context switches
// are counted), and a session or a failed log-in written into the files with utmpdump reaches the
// device simulator within a fraction of a second, once.
#include "login_config.h"
#include "ns_harness.h"
#include "speed_bound.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

using vesk_testing::lines_of;

// Prints "FIGURE NAME VALUE" lines.
const char* const script = R"sh(
figure() { echo "FIGURE $1 $2"; }
ms_since() { echo "$EPOCHREALTIME $1" | awk '{ printf "%d", ($1 - $2) * 1000 }'; }
cp /usr/share/nqx/log.sh /usr/share/nqx/log.real.sh
cat >/usr/share/nqx/log.sh <<'SH'
echo run >>/tmp/logsh.runs
exec /bin/bash /usr/share/nqx/log.real.sh "$@"
SH
when=$(date -u '+%Y-%m-%dT%H:%M:%S,000000+00:00')
record() { # record TYPE USER LINE HOST: one record in utmpdump's text form
    printf '[%d] [01234] [%-4.4s] [%-8s] [%-12s] [%-20s] [%-15s] [%s]\n' \
        "$1" "$3" "$2" "$3" "$4" "$4" "$when"
}

start_device_and_agent
wait_for /usr/share/nqx/logfail.pos ' ' >/dev/null
# Past the look the log-in monitor takes at a utmp that changed just before its first pass.
sleep 6
wakes() { # how often the agent's threads have slept and woken so far
    cat /proc/$agent/task/*/status | awk '/^voluntary_ctxt_switches/ { n += $2 } END { print n }'
}
r0=$(count /tmp/logsh.runs run); w0=$(wakes)
sleep 2
figure quiet-runs $(( $(count /tmp/logsh.runs run) - r0 ))
figure quiet-wakes $(( $(wakes) - w0 ))

t0=$EPOCHREALTIME
record 7 alice pts/4 10.1.2.3 | utmpdump -r >/run/utmp 2>/dev/null
wait_for /tmp/sim.out ' SVR 5 15 ' 100
figure login-ms $(ms_since $t0)
sleep 1
t0=$EPOCHREALTIME
: >/run/utmp
wait_for /tmp/sim.out ' SVR 5 16 ' 100
figure logout-ms $(ms_since $t0)
t0=$EPOCHREALTIME
record 6 mallory ssh:notty 10.9.9.9 | utmpdump -r >>/var/log/btmp 2>/dev/null
wait_for /tmp/sim.out ' SVR 5 14 ' 100
figure logfail-ms $(ms_since $t0)
sleep 1
figure logins $(count /tmp/sim.out ' SVR 5 15 ')
figure logouts $(count /tmp/sim.out ' SVR 5 16 ')
figure logfails $(count /tmp/sim.out ' SVR 5 14 ')

kill $agent; wait $agent 2>/dev/null
echo "--agent"; grep -h -A3 'Sanitizer' /tmp/stdout | head -20
)sh";

int figure(const std::string& output, const std::string& name) {
    for (const auto& line : lines_of(output)) {
        int value = 0;
        if (std::sscanf(line.c_str(), ("FIGURE " + name + " %d").c_str(), &value) == 1) {
            return value;
        }
    }
    return -1;
}

TEST(LoginMonitorsWake, OnlyWhenUtmpOrBtmpChangesAndThenAtOnce) {
    SKIP_UNLESS_NAMESPACES();
    vesk_testing::ns_options options;
    options.plain_config = login_monitors_config;
    const auto r =
        vesk_testing::run_in_namespace(std::string(vesk_testing::shell_prelude) + script, options);
    ASSERT_EQ(r.status, 0) << r.output;
    for (const auto& line : lines_of(r.output)) {
        if (line.rfind("FIGURE ", 0) == 0) {
            std::cout << line << "\n";
        }
    }
    EXPECT_EQ(r.output.find("timed out"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Sanitizer"), std::string::npos) << r.output;
    // Two quiet seconds: no run of the script, and no look every 50 ms by either monitor, which
    // alone would be 80 wake-ups (the other threads take about 25).
    EXPECT_EQ(figure(r.output, "quiet-runs"), 0) << r.output;
    EXPECT_GE(figure(r.output, "quiet-wakes"), 0) << r.output;
    EXPECT_LE(figure(r.output, "quiet-wakes"), 60) << r.output;
    for (const char* change : {"login-ms", "logout-ms", "logfail-ms"}) {
        EXPECT_GE(figure(r.output, change), 0) << change << "\n" << r.output;
        EXPECT_LE(figure(r.output, change), speed_bound::at_most(1000)) << change << "\n"
                                                                        << r.output;
    }
    EXPECT_EQ(figure(r.output, "logins"), 1) << r.output;
    EXPECT_EQ(figure(r.output, "logouts"), 1) << r.output;
    EXPECT_EQ(figure(r.output, "logfails"), 1) << r.output;
}

} // namespace
