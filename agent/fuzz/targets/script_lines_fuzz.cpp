// Fuzz entry over the parsers of the host scripts' output. The first byte picks the script, the
// rest is its output (lines at '\n'), taken in two passes the way the monitors keep their lists
// from one pass to the next:
//   0 log-in lines (log.sh)        3 CD-ROM lines, change worker   6 connection lines; the first
//   1 failed log-in lines          4 CD-ROM lines, exist worker      line is the IP whitelist
//   2 interface lines              5 serial and parallel lines     7 port lines; the first three
//                                                                    lines are the process list,
//                                                                    port white and black lists
// A user name in utmp reaches these lines, so every text of each record made from them must end
// within its field.
#include "cdrom_monitor.h"
#include "common.h"
#include "fuzz_support.h"
#include "global_cfg.h"
#include "if_monitor.h"
#include "login_monitor.h"
#include "net_monitor.h"
#include "port_monitor.h"
#include "serial_monitor.h"

#include <cstring>
#include <list>
#include <string>
#include <vector>

namespace {

std::string take_line(std::vector<std::string>& lines) {
    if (lines.empty()) {
        return "";
    }
    std::string first = lines.front();
    lines.erase(lines.begin());
    return first;
}

void login_lines(const std::vector<std::string>& lines) {
    std::list<log_info> list;
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& line : lines) {
            parse_log_info(line, list);
        }
        for (const auto& entry : list) {
            agent_fuzz_check_record(fill_msg_st(entry, true));
            agent_fuzz_check_record(fill_msg_st(entry, false));
        }
        send_msg(list);
    }
}

void cdrom_lines(const std::vector<std::string>& lines, bool change) {
    std::vector<cdrom_info> list;
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& line : lines) {
            change ? parse_cd_change_info(line, list) : parse_cd_add_info(line, list);
        }
        change ? clean_extra_mm(list) : send_cd_add_info(list);
    }
}

void serial_lines(const std::vector<std::string>& lines) {
    std::vector<serial_info> list;
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& line : lines) {
            msg_st msg;
            std::memset(&msg, 0, sizeof msg);
            if (parse_serial_info(list, line, msg) == 0) {
                agent_fuzz_check_record(msg);
            }
        }
    }
}

void connection_lines(std::vector<std::string> lines) {
    cfg_st cfg;
    cfg.ip_whitelist.parse(take_line(lines), ';');
    for (const auto& line : lines) {
        judge_iport(split(line, ':'), cfg);
        msg_st msg;
        std::string peer;
        if (parse_network_traffic_info(line, msg, peer) == 0) {
            agent_fuzz_check_record(msg);
        }
    }
}

void port_lines(std::vector<std::string> lines) {
    cfg_st cfg;
    cfg.process_list.parse(take_line(lines), ';');
    cfg.port_whitelist.parse(take_line(lines), ';');
    cfg.port_blacklist.parse(take_line(lines), ';');
    for (const auto& line : lines) {
        msg_st msg;
        if (parse_port_info(line, msg, cfg) == 0) {
            agent_fuzz_check_record(msg);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    agent_fuzz_set_up();
    fuzz_input in(data, size);
    const uint8_t script = in.byte() % 8;
    const std::vector<std::string> lines = split(in.rest(), '\n');
    switch (script) {
    case 0:
        login_lines(lines);
        break;
    case 1:
        for (const auto& line : lines) {
            parse_logfail(line);
        }
        break;
    case 2:
        for (const auto& line : lines) {
            fill_if_info_st(line);
        }
        break;
    case 3:
    case 4:
        cdrom_lines(lines, script == 3);
        break;
    case 5:
        serial_lines(lines);
        break;
    case 6:
        connection_lines(lines);
        break;
    default:
        port_lines(lines);
        break;
    }
    agent_fuzz_drain_queue();
    return 0;
}
