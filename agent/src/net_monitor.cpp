#include "net_monitor.h"

#include "command_runner.h"
#include "common.h"
#include "msg_queue.h"
#include "pause.h"
#include "scratch_file.h"
#include "script_bounds.h"
#include "vesk_log.h"
#include "vesk_paths.h"
#include "workers.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstring>
#include <unistd.h>

// --wide keeps netstat from cutting long addresses; inet6 brings the dual-stack sockets, whose
// IPv4 connections netstat prints as tcp6 with dotted addresses (plain or after ::ffff:): awk
// turns those back into tcp/udp lines. Pure IPv6 lines keep their ':'-laden addresses and are
// passed over by the reader.
const char* const net_traffic_command =
    "netstat -np --wide --protocol=inet,inet6 2>/dev/null | grep ESTABLISHED | "
    "awk '{p=$1; l=$4; r=$5; "
    "if (p ~ /6$/) {sub(/^::ffff:/, \"\", l); sub(/^::ffff:/, \"\", r); "
    "if (l ~ /^[0-9.]+:[0-9]+$/ && r ~ /^[0-9.]+:[0-9]+$/) sub(/6$/, \"\", p)} "
    "print p\":\" l\":\"r\":\"$7}'";

namespace {

enum net_field { F_PROTO, F_LOCAL_IP, F_LOCAL_PORT, F_PEER_IP, F_PEER_PORT, F_OWNER, F_COUNT };

std::string to_upper(std::string s) {
    for (auto& c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

bool in_segment(const network_ip_segment& seg, const std::vector<std::string>& fields) {
    const uint32_t peer = ntohl(inet_addr(fields[F_PEER_IP].c_str()));
    if (peer < ntohl(seg.ipa) || peer > ntohl(seg.ipb) || seg.protocol != fields[F_PROTO]) {
        return false;
    }
    if (seg.porta == 0 && seg.portb == 0) {
        return true;
    }
    const int port = vesk_stoi(fields[F_PEER_PORT]);
    return port >= seg.porta && port <= seg.portb;
}

// Cuts the host's connections to `peer`; the address reaches the script only as a checked
// dotted quad in its own argument.
void cut_peer(const std::string& peer) {
    const std::string addr = ipv4_checked(peer);
    if (addr.empty()) {
        vlog_error("peer address(%s) is not a dotted quad, not cut\n", peer.c_str());
        return;
    }
    vesk_run({vesk_paths::discon_script, addr}, "", script_bounds::discon_script);
}

void sleep_interval() {
    const uint32_t secs =
        global_cfg::Instance()->read([](const cfg_st& c) { return c.net_interval; });
    pause_for(std::chrono::seconds(secs));
}

} // namespace

bool is_valid_netinfo(const std::vector<std::string>& fields) {
    vlog_debug("start is_valid_netinfo\n");
    bool valid = false;
    const std::string& owner = fields.size() > F_OWNER ? fields[F_OWNER] : std::string();
    const size_t slash = owner.find('/');
    if (!owner.empty() && owner != "-" && slash != std::string::npos) {
        const int pid = vesk_stoi(owner.substr(0, slash));
        if (pid > 0 && !get_cmdline_by_pid(std::to_string(pid)).empty()) {
            valid = true;
        } else {
            vlog_info("cmdline info is empty\n");
        }
    }
    if (!valid) {
        vlog_info("netinfo is invalid!!!\n");
    }
    vlog_debug("end is_valid_netinfo\n");
    return valid;
}

int judge_iport(const std::vector<std::string>& fields, const cfg_st& cfg) {
    vlog_debug("start judge_iport\n");
    int allowed = 0;
    if (fields.size() >= F_COUNT) {
        const std::string& local = fields[F_LOCAL_IP];
        const std::string& peer = fields[F_PEER_IP];
        if (local.find("127.0.0.1") != std::string::npos ||
            peer.find("127.0.0.1") != std::string::npos) {
            allowed = 1;
        } else {
            for (const auto& seg : cfg.ip_whitelist.m_ipList) {
                if (in_segment(seg, fields)) {
                    allowed = 1;
                    break;
                }
            }
            if (!allowed && local == peer) {
                allowed = 1;
            }
        }
    }
    vlog_debug("end judge_iport\n");
    return allowed;
}

int judge_iport(const std::vector<std::string>& fields) {
    return judge_iport(fields, global_cfg::Instance()->get_cfg());
}

int parse_network_traffic_info(const std::string& line, msg_st& msg, std::string& peer) {
    vlog_debug("start parse_network_traffic_info\n");
    // The local address of an IPv4 connection begins right after "tcp:" or "udp:".
    if (line.size() < 5 || !std::isdigit(static_cast<unsigned char>(line[4]))) {
        return -1;
    }
    const std::vector<std::string> fields = split(line, ':');
    if (fields.size() < F_COUNT) {
        vlog_error("origin_net_info(%s) error\n", line.c_str());
        return -1;
    }
    if (!is_valid_netinfo(fields) || judge_iport(fields) == 1) {
        return -1;
    }
    vlog_info("illegal ip:[%s]\n", line.c_str());
    std::memset(&msg, 0, sizeof msg);
    msg.type = EV_ILLEGAL_CONNECTION;
    const std::string proto = to_upper(fields[F_PROTO]);
    vesk_strncpy(msg.operation_result, sizeof msg.operation_result, proto.c_str(), proto.size());
    msg.srcip = inet_addr(fields[F_LOCAL_IP].c_str());
    msg.desip = inet_addr(fields[F_PEER_IP].c_str());
    msg.srcport = static_cast<uint16_t>(vesk_stoi(fields[F_LOCAL_PORT]));
    msg.desport = static_cast<uint16_t>(vesk_stoi(fields[F_PEER_PORT]));
    peer = fields[F_PEER_IP];
    vlog_debug("end parse_network_traffic_info\n");
    return 0;
}

int net_traffic_pass(const std::string& ill_con_permit) {
    // The runner makes the scratch file itself, exclusively, before the pipeline writes it.
    const uint32_t interval =
        global_cfg::Instance()->read([](const cfg_st& c) { return c.net_interval; });
    const run_result r =
        vesk_run({"/bin/sh", "-c", net_traffic_command}, vesk_paths::network_traffic_log,
                 script_bounds::below_interval(interval));
    if (r.status == run_timed_out) {
        return -1; // logged by the runner; the pass is skipped
    }
    if (r.status == -1) {
        vlog_error("can not run the connection command\n");
        return -1;
    }
    std::vector<std::string> lines;
    if (!read_scratch_lines(vesk_paths::network_traffic_log, lines)) {
        return 0;
    }
    int found = 0;
    for (const auto& line : lines) {
        msg_st msg;
        std::string peer;
        if (parse_network_traffic_info(line, msg, peer) != 0) {
            continue;
        }
        ++found;
        msg_queue::instance()->org_push(msg);
        if (ill_con_permit == "no") {
            cut_peer(peer);
        }
    }
    return found;
}

void* run_monitor_net_traffic(void*) {
    vlog_info("run_monitor_net_traffic\n");
    const std::string ill_con_permit =
        global_cfg::Instance()->read([](const cfg_st& c) { return c.illcon_per; });
    for (;;) {
        if (net_traffic_pass(ill_con_permit) < 0) {
            pause_for(
                std::chrono::seconds(1)); // a command that cannot start must not make the loop spin
            continue;
        }
        sleep_interval();
    }
    return nullptr;
}
