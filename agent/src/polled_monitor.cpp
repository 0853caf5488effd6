#include "polled_monitor.h"

#include "command_runner.h"
#include "common.h"
#include "msg_queue.h"
#include "scratch_file.h"
#include "vesk_log.h"

#include <algorithm>
#include <cstring>

bool sample_by_script(const std::vector<std::string>& argv, const std::string& scratch_path,
                      int timeout_seconds, std::vector<std::string>& lines) {
    lines.clear();
    const run_result r = vesk_run(argv, scratch_path, timeout_seconds);
    if (r.status == run_timed_out) {
        return false; // the runner has logged it
    }
    if (r.status != 0) {
        vlog_error("%s ended with status %d, pass skipped\n", argv.back().c_str(), r.status);
        return false;
    }
    return read_scratch_lines(scratch_path, lines);
}

msg_st text_record(uint8_t type, const std::string& text, size_t max) {
    msg_st msg;
    std::memset(&msg, 0, sizeof msg);
    msg.type = type;
    const size_t room = std::min(max, sizeof msg.operation_result - 1) + 1;
    vesk_strncpy(msg.operation_result, room, text.c_str(), text.size());
    return msg;
}

bool push_text_record(uint8_t type, const std::string& text, size_t max) {
    msg_st msg = text_record(type, text, max);
    return msg_queue::instance()->org_push(msg) == 0;
}
