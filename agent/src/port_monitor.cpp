#include "port_monitor.h"

#include "command_runner.h"
#include "common.h"
#include "msg_queue.h"
#include "pause.h"
#include "scratch_file.h"
#include "script_bounds.h"
#include "vesk_log.h"
#include "vesk_paths.h"
#include "workers.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* port_tag = "NetPortListen:";
constexpr int tag_length = 15; // the tag and one blank
constexpr size_t kernel_name_length = 15;

enum port_field { P_PROTO = 0, P_PORT = 2, P_NAME = 7, P_COUNT = 8 };

bool in_ranges(int port, const std::vector<port_range>& ranges) {
    return std::any_of(ranges.begin(), ranges.end(), [port](const port_range& r) {
        return port >= r.port_start && port <= r.port_end;
    });
}

// The process name is the rest of the line from its field on: a kernel name may hold blanks.
std::string name_from(const std::vector<std::string>& fields) {
    std::string name = fields[P_NAME];
    for (size_t i = P_NAME + 1; i < fields.size(); ++i) {
        name += " " + fields[i];
    }
    return name;
}

void sleep_interval() {
    const uint32_t secs =
        global_cfg::Instance()->read([](const cfg_st& c) { return c.port_interval; });
    pause_for(std::chrono::seconds(secs));
}

} // namespace

bool is_white_process(const std::string& name, const std::vector<std::string>& entries) {
    if (name.empty()) {
        return false;
    }
    return std::any_of(entries.begin(), entries.end(), [&](const std::string& entry) {
        return entry == name ||
               (name.size() == kernel_name_length && entry.compare(0, name.size(), name) == 0);
    });
}

int parse_port_info(const std::string& text, msg_st& msg, const cfg_st& cfg) {
    vlog_debug("start parse_port_info\n");
    const std::vector<std::string> fields = split(text, ' ');
    if (fields.size() < P_COUNT) {
        vlog_error("origin_port_info(%s) error\n", text.c_str());
        return -1;
    }
    std::string proto = fields[P_PROTO];
    for (auto& c : proto) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const int port = vesk_stoi(fields[P_PORT]);
    const bool white = is_white_process(name_from(fields), cfg.process_list.proc_list) ||
                       in_ranges(port, cfg.port_whitelist.m_intList);
    const bool black = in_ranges(port, cfg.port_blacklist.m_intList);
    if (white && !black) {
        return -1;
    }
    vlog_info("illegal port:[%s]\n", text.c_str());
    std::memset(&msg, 0, sizeof msg);
    msg.type = EV_LISTENING_PORT;
    const std::string result = string_format("%s %d", proto.c_str(), port);
    vesk_strncpy(msg.operation_result, 256, result.c_str(), result.size());
    vlog_debug("end parse_port_info\n");
    return 0;
}

int parse_port_info(const std::string& text, msg_st& msg) {
    return parse_port_info(text, msg, global_cfg::Instance()->get_cfg());
}

int port_pass() {
    // The script writes the list itself, at the path it is given.
    const uint32_t interval =
        global_cfg::Instance()->read([](const cfg_st& c) { return c.port_interval; });
    const run_result r = vesk_run_quiet({vesk_paths::cycle_send_script, vesk_paths::process_log},
                                        script_bounds::below_interval(interval));
    if (r.status == run_timed_out) {
        return -1; // logged by the runner; the pass is skipped
    }
    if (r.status != 0) {
        vlog_error("%s failed(status %d), the pass is skipped\n", vesk_paths::cycle_send_script,
                   r.status);
        return -1;
    }
    std::vector<std::string> lines;
    if (!read_scratch_lines(vesk_paths::process_log, lines)) {
        return -1;
    }
    int reported = 0;
    for (const auto& line : lines) {
        if (line.find(port_tag) == std::string::npos) {
            continue;
        }
        const std::string text = vesk_substr(line, static_cast<int>(line.size()), tag_length,
                                             static_cast<int>(line.size()));
        msg_st msg;
        if (parse_port_info(text, msg) == 0) {
            ++reported;
            msg_queue::instance()->org_push(msg);
        }
    }
    return reported;
}

void* run_monitor_port(void*) {
    vlog_info("run_monitor_port\n");
    for (;;) {
        port_pass(); // a failed listing skips the pass and waits like any other
        sleep_interval();
    }
    return nullptr;
}
