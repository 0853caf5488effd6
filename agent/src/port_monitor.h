// M_PORT: the host's listening ports, listed by cycle_send.sh, judged against PROCESS,
// PORT_WHITELIST and PORT_BLACKLIST; a port they do not allow is reported (type '8').
#pragma once

#include "global_cfg.h"
#include "main.h"

#include <string>
#include <vector>

// A listening process is white when its name equals an entry, or when the name has the kernel's
// full 15 characters (the kernel cuts longer names there) and the entry begins with it.
bool is_white_process(const std::string& name, const std::vector<std::string>& entries);

// One port line's text after its tag: 0 when it filled `msg` with the event of a port `cfg`
// does not allow, -1 otherwise.
int parse_port_info(const std::string& text, msg_st& msg, const cfg_st& cfg);
// The same against a copy of the agent's configuration.
int parse_port_info(const std::string& text, msg_st& msg);

// One pass: list, judge, report. The number of ports reported, or -1 when the listing failed (the
// pass then reports nothing rather than judging a missing or stale list).
int port_pass();
