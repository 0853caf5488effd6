// Runs shell text inside a private namespace made by testing/nsrun, as the integration tests do.
#pragma once

#include <string>
#include <vector>

namespace vesk_testing {

struct ns_result {
    int status = -1;    // exit status of the shell text; 77 when the runner could not start
    std::string output; // its standard output (standard error passes through)
};

struct ns_options {
    std::string hostname = "probe-test";
    std::string plain_config; // the text of a plain configuration to store encrypted, if any
    // A host to install packages on: overlays over all of /usr, /etc and /var, nothing installed.
    bool package_host = false;
};

// True when this process may make namespaces; tests call GTEST_SKIP otherwise.
bool can_make_namespaces();

// Runs `script` with bash -c inside the namespace. The shell sees $AGENT (the agent binary),
// $SOURCE_DIR and $BUILD_DIR.
ns_result run_in_namespace(const std::string& script, const ns_options& options = {});

// Shell functions for the scripts given to run_in_namespace, put in front of them by the tests:
//   set -u; $log, the agent's log file;
//   wait_for FILE TEXT [TRIES of 50 ms, default 200]: 0 once TEXT stands in FILE, else prints
//     "timed out waiting for: TEXT" and returns 1;
//   count FILE TEXT: the number of lines of FILE holding TEXT (0 without FILE);
//   start_device_and_agent: the device simulator on 127.0.0.2:10000 (its lines in /tmp/sim.out,
//     its commands through the FIFO /tmp/sim.in), then the agent in /tmp/agentdir ($agent its
//     pid, its output in /tmp/stdout), returning once the agent is connected.
inline constexpr const char* shell_prelude = R"sh(
set -u
log=/var/log/vesk_nqx.log
wait_for() { # wait_for FILE TEXT [TRIES of 50 ms]
    local i
    for i in $(seq ${3:-200}); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done
    echo "timed out waiting for: $2"; return 1
}
count() { grep -cF -- "$2" "$1" 2>/dev/null || true; }
start_device_and_agent() {
    mkfifo /tmp/sim.in
    "$BUILD_DIR/testing/device_sim/device_sim" --port 10000 127.0.0.2 <>/tmp/sim.in >/tmp/sim.out 2>&1 &
    wait_for /tmp/sim.out '127.0.0.2 listening' >/dev/null
    mkdir -p /tmp/agentdir
    (cd /tmp/agentdir && exec "$AGENT" >/tmp/stdout 2>&1) &
    agent=$!
    wait_for /tmp/sim.out '127.0.0.2 accepted' >/dev/null
}
)sh";

// The lines of a text.
std::vector<std::string> lines_of(const std::string& text);

} // namespace vesk_testing

#define SKIP_UNLESS_NAMESPACES()                                                                   \
    do {                                                                                           \
        if (!::vesk_testing::can_make_namespaces())                                                \
            GTEST_SKIP() << "needs root to make private namespaces";                               \
    } while (0)
