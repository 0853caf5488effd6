// The plain configuration of the tests of the log-in monitors: one device on 127.0.0.2:10000,
// log-in, log-out and failed log-in events on, every other monitor off.
#pragma once

inline constexpr const char* login_monitors_config =
    "[SERVER]\nSERVERIP=127.0.0.1\nSERADDR_TCP=127.0.0.2\n"
    "SERPORT_TCP=10000\nTCP_INIT_FIRST=no\nLOGIN=yes\nLOGOUT=yes\n"
    "LOGFAIL=yes\nPTHREAD_OFF=M_NET;M_PORT;M_FILE;M_USB;M_GET_UDP;M_IF;"
    "M_SERIAL;M_CDROM_EXIST;M_CDROM_CHANGE\n";

// Shell text for those tests: start_login_device_and_agent starts the device simulator on
// 127.0.0.2:10000 (its lines in /tmp/sim.out, held open on descriptor 3 through the FIFO
// /tmp/sim.ctl) and the agent ($agent its pid), and returns once the agent is connected.
inline constexpr const char* login_agent_start = R"sh(
start_login_device_and_agent() {
    mkfifo /tmp/sim.ctl
    "$BUILD_DIR/testing/device_sim/device_sim" --port 10000 127.0.0.2 </tmp/sim.ctl >/tmp/sim.out &
    exec 3<>/tmp/sim.ctl
    mkdir -p /tmp/agentdir
    (cd /tmp/agentdir && exec "$AGENT" >/tmp/stdout 2>&1) &
    agent=$!
    wait_for /tmp/sim.out '127.0.0.2 accepted' >/dev/null
}
)sh";
