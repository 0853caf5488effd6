// How long each outside script or command of the agent may run before the runner kills its
// process group (command_runner.h), in whole seconds, in one place. A hung script must not stop
// the worker that runs it for longer than this: a monitor then skips that pass, a configuration
// read keeps its last values, an action reports failure.
#pragma once

#include <algorithm>
#include <cstdint>

namespace script_bounds {

// de.sh and en.sh: a few kilobytes through the cipher, and the event path waits on de.sh.
inline constexpr int config_script = 5;
// log.sh and get_logfail.sh: passes every 50 ms, so a bound below the interval is no bound; a
// few seconds of delay on the log-in events at most.
inline constexpr int login_script = 5;
// get_if.sh (once at the start of M_IF), cdrom_info.sh (M_CDROM_CHANGE every 500 ms, and
// M_CDROM_EXIST every CD_INTERVAL, below), serial.sh (every 500 ms).
inline constexpr int device_script = 5;
// discon.sh, once per peer outside the whitelist within an M_NET pass.
inline constexpr int discon_script = 5;
// get_echo.sh: the command-input monitor handles one command about every 100 ms.
inline constexpr int echo_script = 2;
// checknet.sh: its probe waits up to 1 s for the echo reply.
inline constexpr int checknet_script = 3;
// net_down.sh and the baseline check: long jobs on the SERVICE_AGENT thread.
inline constexpr int net_down_script = 60;
inline constexpr int baseline_script = 60;
// The longest a run every `interval_seconds` (CD_INTERVAL, NET_INTERVAL, PORT_INTERVAL) may take:
// below its interval, so that the passes keep their pace, at least 1 s and at most `cap`.
inline constexpr int interval_cap = 30;
constexpr int below_interval(uint32_t interval_seconds, int cap = interval_cap) {
    const int64_t below = static_cast<int64_t>(interval_seconds) - 1;
    return static_cast<int>(std::clamp<int64_t>(below, 1, cap));
}

} // namespace script_bounds
