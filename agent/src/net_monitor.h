// M_NET: the host's established IPv4 connections judged against IP_WHITELIST; an unlisted one is
// reported (type '6') and, when ILL_CON_PERMIT is "no", its peer is cut off by discon.sh.
#pragma once

#include "global_cfg.h"
#include "main.h"

#include <string>
#include <vector>

// The command that samples the connections into network_traffic_log, one line per connection:
// protocol:local address:local port:peer address:peer port:pid/program. IPv4 connections of
// dual-stack sockets (tcp6 with ::ffff: addresses) are written as the IPv4 connections they are.
extern const char* const net_traffic_command;

// The fields of a connection line (split at ':') have a live owning process.
bool is_valid_netinfo(const std::vector<std::string>& fields);

// 1 when the connection is allowed by `cfg`, 0 when it is not.
int judge_iport(const std::vector<std::string>& fields, const cfg_st& cfg);
// The same against a copy of the agent's configuration.
int judge_iport(const std::vector<std::string>& fields);

// One connection line: 0 when it filled `msg` with the event of an unlisted connection (and
// `peer` with the peer's address text), -1 otherwise.
int parse_network_traffic_info(const std::string& line, msg_st& msg, std::string& peer);

// One pass: sample, judge, report, cut when `ill_con_permit` is "no". The number of unlisted
// connections found, or -1 when the sampling command could not be started.
int net_traffic_pass(const std::string& ill_con_permit);
