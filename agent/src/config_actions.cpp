// The view and set actions: one configuration value, read or stored.
#include "command_actions.h"

#include "common.h"
#include "config_file.h"
#include "excutor.h"
#include "global_cfg.h"
#include "vesk_log.h"
#include "vesk_paths.h"

std::string do_check_config(uint16_t para) {
    vlog_debug("start do_check_config\n");
    std::string value = get_dst_line(vesk_paths::plain_config, field[para]);
    const std::string coding = get_coding(value);
    const std::string sys_code = get_local_code();
    if (sys_code != "UTF-8" && !sys_code.empty() && coding != "ASCII") {
        const std::string converted = try_coding_conversion(value, "UTF-8", sys_code);
        if (!converted.empty()) {
            value = converted;
        } else {
            vlog_info("the check_buf can not conversion\n");
        }
    } else {
        vlog_info("should not conversion or get sys_code err\n");
    }
    string_replace(value, ';', '\n');
    vlog_debug("end do_check_config\n");
    return value;
}

bool do_set_config(uint16_t para, std::string value) {
    vlog_debug("start do_set_config\n");
    const std::string coding = get_coding(value);
    const std::string sys_code = get_local_code();
    if (coding != sys_code && coding != "UNKOWN" && coding != "ASCII" && !sys_code.empty()) {
        const std::string converted = try_coding_conversion(value, sys_code, coding);
        if (!converted.empty()) {
            value = converted;
        } else {
            vlog_info("the set_buf can not conversion\n");
        }
    } else {
        vlog_info("should not conversion or set_code UNKOWN\n");
    }
    string_replace(value, '\n', ';');
    const std::string key = field[para];
    const line_set result = set_dst_line(vesk_paths::plain_config, key, value);
    // A key without a line is not added, and the stored file is then left as it is.
    if (result == line_set::no_line) {
        vlog_error("set configuration: no line for %s, nothing stored\n", key.c_str());
    } else if (result == line_set::not_stored) {
        vlog_error("set configuration: %s was not stored\n", key.c_str());
    }
    const bool stored = result == line_set::stored;
    if (stored) {
        vlog_notice("******Complete the setup configuration command,options=%s\tset_content=%s"
                    "******\n",
                    key.c_str(), value.c_str());
    }
    global_cfg::Instance()->reload_config();
    vlog_debug("end do_set_config\n");
    return stored;
}
