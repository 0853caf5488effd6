#include "serial_monitor.h"

#include "common.h"
#include "msg_queue.h"
#include "pause.h"
#include "polled_monitor.h"
#include "script_bounds.h"
#include "vesk_log.h"
#include "vesk_paths.h"
#include "workers.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace {

constexpr size_t serial_text_max = 255;
constexpr std::chrono::milliseconds serial_poll{500};
const std::string free_port = "NULL";

enum serial_field { F_NAME, F_HOLDERS, F_COUNT };

} // namespace

int parse_serial_info(std::vector<serial_info>& list, const std::string& line, msg_st& msg) {
    vlog_debug("start parse_serial_info\n");
    const std::vector<std::string> fields = split(line, '#');
    int result = -1;
    if (fields.size() < F_COUNT) {
        vlog_error("serial_info(%s) error!\n", line.c_str());
        vlog_debug("end parse_serial_info\n");
        return result;
    }
    const std::string& name = fields[F_NAME];
    const std::string& holders = fields[F_HOLDERS];
    const auto known = std::find_if(list.begin(), list.end(),
                                    [&](const serial_info& s) { return s.ser_name == name; });
    if (known != list.end()) {
        if (known->pid != holders) {
            vlog_info("serial(%s) has been freed\n", known->ser_name.c_str());
            msg = text_record(EV_SERIAL, "0 " + name, serial_text_max);
            list.erase(known);
            result = 0;
        }
    } else if (holders != free_port) {
        list.push_back({name, holders});
        vlog_info("serial(%s) has been Occupied\n", name.c_str());
        msg = text_record(EV_SERIAL, "1 " + name, serial_text_max);
        result = 0;
    }
    vlog_debug("end parse_serial_info\n");
    return result;
}

bool serial_pass(std::vector<serial_info>& list) {
    std::vector<std::string> lines;
    if (!sample_by_script({vesk_paths::serial_script}, vesk_paths::serial_log,
                          script_bounds::device_script, lines)) {
        return false;
    }
    for (const auto& line : lines) {
        msg_st msg;
        std::memset(&msg, 0, sizeof msg);
        if (parse_serial_info(list, line, msg) == 0) {
            msg_queue::instance()->org_push(msg);
        }
    }
    return true;
}

void* run_monitor_serial(void*) {
    vlog_info("start run_monitor_srial\n");
    std::vector<serial_info> list;
    for (;;) {
        pause_for(serial_poll);
        serial_pass(list);
    }
    return nullptr;
}
