// The view and set actions: one configuration value, read or stored.
#include "command_actions.h"

#include "common.h"
#include "config_file.h"
#include "excutor.h"
#include "global_cfg.h"
#include "lock_guards.h"
#include "plain_config.h"
#include "vesk_log.h"
#include "vesk_paths.h"

#include <vector>

namespace {

// The value of the first line of `key` in the stored configuration; false when it has none.
bool stored_value(const std::string& key, std::string& value) {
    std::vector<std::string> lines;
    {
        const mutex_guard lock(conlock);
        read_plain_config(vesk_paths::plain_config, lines);
    }
    for (const auto& line : lines) {
        if (line.compare(0, key.size(), key) == 0) {
            value = line.substr(key.size());
            return true;
        }
    }
    return false;
}

} // namespace

std::string do_check_config(uint16_t para) {
    vlog_debug("start do_check_config\n");
    std::string value = get_dst_line(vesk_paths::plain_config, field[para]);
    const std::string coding = get_coding(value);
    const std::string sys_code = get_local_code();
    if (sys_code != "UTF-8" && !sys_code.empty() && coding != "ASCII") {
        const std::string converted = try_coding_conversion(value, "UTF-8", sys_code);
        if (!converted.empty())
            value = converted;
        else
            vlog_info("the check_buf can not conversion\n");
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
        if (!converted.empty())
            value = converted;
        else
            vlog_info("the set_buf can not conversion\n");
    } else {
        vlog_info("should not conversion or set_code UNKOWN\n");
    }
    string_replace(value, '\n', ';');
    const std::string key = field[para];
    std::string before;
    bool stored = false;
    // A key without a line is not added, and the stored file is then left as it is.
    if (!stored_value(key, before)) {
        vlog_error("set configuration: no line for %s, nothing stored\n", key.c_str());
    } else {
        set_dst_line(vesk_paths::plain_config, key, value);
        std::string expected = value;
        if (global_cfg::Instance()->set_0_end_of_str() == "yes")
            expected = expected.substr(0, expected.find('\0'));
        std::string after;
        stored = stored_value(key, after) && after == expected;
        if (!stored)
            vlog_error("set configuration: %s was not stored\n", key.c_str());
    }
    if (stored)
        vlog_notice("******Complete the setup configuration command,options=%s\tset_content=%s"
                    "******\n",
                    key.c_str(), value.c_str());
    global_cfg::Instance()->reload_config();
    vlog_debug("end do_set_config\n");
    return stored;
}
