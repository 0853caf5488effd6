#include "config_file.h"

#include "global_cfg.h"
#include "lock_guards.h"
#include "plain_config.h"
#include "vesk_log.h"

std::string get_dst_line(const std::string& path, std::string key) {
    vlog_debug("start get_dst_line\n");
    std::string value;
    {
        const mutex_guard lock(conlock);
        if (const auto* lines = cached_config_lines(path)) {
            for (const auto& line : *lines) {
                if (line.starts_with(key)) {
                    value = line.substr(key.size());
                    break;
                }
            }
        }
    }
    vlog_debug("end get_dst_line\n");
    return value;
}

line_set set_dst_line(std::string path, std::string key, std::string value) {
    vlog_debug("start set_dst_line\n");
    // Copied before conlock is taken: a load takes the store's lock and then conlock, so taking
    // them the other way round here could deadlock the day a second thread edits.
    if (global_cfg::Instance()->set_0_end_of_str() == "yes") {
        value = value.substr(0, value.find('\0'));
    }
    const mutex_guard lock(conlock);
    // Whatever happens below, the next read decrypts again.
    forget_config_lines();
    plain_copy copy(path);
    std::vector<std::string> lines;
    if (copy.decrypt() && copy.read_lines(lines) && !lines.empty()) {
        bool found = false;
        for (auto& line : lines) {
            if (line.starts_with(key)) {
                line = key + value;
                found = true;
            }
        }
        // Without a line of the key the stored file stays byte for byte as it is.
        const bool written = found && copy.write_lines(lines);
        vlog_debug("end set_dst_line\n");
        if (!found) {
            return line_set::no_line;
        }
        return written && copy.encrypt() ? line_set::stored : line_set::not_stored;
    }
    vlog_debug("end set_dst_line\n");
    return line_set::not_stored;
}
