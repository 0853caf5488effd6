// What the action families share, and the small actions: network down, the vulnerability-scan
// answer, the feature-data update.
#include "command_actions.h"

#include "command_runner.h"
#include "device_frame.h"
#include "script_bounds.h"
#include "vesk_log.h"
#include "vesk_paths.h"

using namespace command_actions;

void string_replace(std::string& text, char from, char to) {
    vlog_debug("start string_replace\n");
    for (char& c : text) {
        if (c == from) {
            c = to;
        }
    }
    vlog_debug("end string_replace\n");
}

void fit_result(std::string& result, size_t flag_len) {
    const size_t room =
        device_frame::max_payload > flag_len ? device_frame::max_payload - flag_len : 0;
    if (result.size() <= room) {
        return;
    }
    vlog_error("result of %zu bytes is longer than one reply can carry, cut to %zu\n",
               result.size(), room);
    result.resize(room);
}

void do_net_down() {
    vlog_debug("start do_net_down\n");
    const run_result r =
        vesk_run({"/bin/sh", vesk_paths::net_down_script, "down"}, vesk_paths::script_output_log,
                 script_bounds::net_down_script, true);
    if (r.status == -1 || r.status == run_timed_out) {
        vlog_notice("********do network down failed!!!*********\n");
    } else {
        vlog_notice("**********Complete network down successful!!!***********\n");
    }
    vlog_debug("end do_net_down\n");
}

std::string do_vulnerability_scan() {
    vlog_debug("start vulnerability scan\n");
    vlog_debug("end vulnerability scan\n");
    return "vulnerability scan!";
}

void do_feadata_update(uint16_t, const std::string&) {
    vlog_debug("start feature data update\n");
    vlog_debug("feature data update\n");
}
