#include "excutor.h"

#include "cfg_check.h"
#include "common.h"
#include "device_frame.h"
#include "global_cfg.h"
#include "repeat_limiter.h"
#include "sign_check.h"
#include "vesk_log.h"
#include "vesk_paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>

const char field[field_rows][64] = {
    "UNKNOWN",      "IP_WHITELIST=",  "PORT_WHITELIST=", "MONPATH=",
    "CD_INTERVAL=", "PORT_INTERVAL=", "DANGEROUS_COM=",
};

void command_st::clear() {
    *this = command_st();
}

namespace {

using namespace command_layout;

// The switches the checks read, copied at their start.
struct check_switches {
    std::string baseline_only_flag, other_only_flag, only_flag_repeat, sign_sm2, time_check;
};

check_switches read_switches() {
    return global_cfg::Instance()->read([](const cfg_st& c) {
        return check_switches{c.baseline_only_flag, c.other_only_flag, c.all_only_flag, c.sign_sm2,
                              c.time_check};
    });
}

bool carries_set_content(uint8_t type) {
    return type == command_type::set_config || type == command_type::version_manage ||
           type == command_type::feadata_update;
}

bool is_signed_type(uint8_t type) {
    return type >= command_type::set_config && type <= command_type::feadata_update;
}

bool para_in_range(uint8_t type, uint16_t para) {
    switch (type) {
    case command_type::view_config:
    case command_type::set_config:
        return para >= 1 && para <= 6;
    case command_type::version_manage:
        return para >= 1 && para <= 3;
    case command_type::feadata_update:
        return para >= 1 && para <= 2;
    default:
        return true;
    }
}

// The switch that puts this type under the replay check, or null.
const std::string* replay_switch(uint8_t type, const check_switches& s) {
    switch (type) {
    case command_type::baseline:
        return &s.baseline_only_flag;
    case command_type::net_down:
    case command_type::vulnerability_scan:
    case command_type::version_manage:
        return &s.other_only_flag;
    default:
        return nullptr;
    }
}

void fill_signed_fields(command_st& cmd) {
    const size_t len = cmd.content.size();
    if (carries_set_content(cmd.type) && len > fixed_len) {
        cmd.set_len = static_cast<int>(len - fixed_len);
        cmd.set_content = cmd.content.substr(flag_len, len - fixed_len);
    }
    const size_t time_at = flag_len + static_cast<size_t>(cmd.set_len);
    if (time_at + time_len <= len) {
        cmd.time = device_frame::read_u32(cmd.content, time_at);
    }
    if (len >= sign_len) {
        cmd.sign = cmd.content.substr(len - sign_len);
    }
}

// The texts are the device's bytes before any check: escaped, so that they can neither cut the
// line short nor forge one.
void log_parsed(const command_st& c) {
    const std::string flag = log_safe(c.flag);
    const std::string set_content = log_safe(c.set_content);
    vlog_info("head=0x%x\ttype=0x%x\tpara=0x%x\tcontent_len=0x%x(%d)\tcheck=0x%x\ttail=0x%x\n",
              c.head, c.type, c.para, c.content_len, static_cast<int>(c.content_len), c.check,
              c.tail);
    vlog_info("flag=%s\tset_content=%s\tset_len=%d\n", flag.c_str(), set_content.c_str(),
              c.set_len);
    vlog_notice("parse command finished!\thead=0x%x\ttype=0x%x\tpara=0x%x\tcontent_len=0x%x(%d)"
                "\tcheck=0x%x\ttail=0x%x\tflag=%s\tset_content=%s\tset_len=%d\n",
                c.head, c.type, c.para, c.content_len, static_cast<int>(c.content_len), c.check,
                c.tail, flag.c_str(), set_content.c_str(), c.set_len);
}

void fail(command_st& command, int code) {
    command.ret = code;
}

// The look-up runs first, so a repeat is refused before anything else; the id is only recorded
// once the command has passed every check (see judge_cmd), so frames that nobody signed cannot
// grow the file.
bool replay_refused(command_st& command, const check_switches& s, const std::string& flag_file,
                    bool& record) {
    record = false;
    if (s.only_flag_repeat == "no") {
        return false;
    }
    const std::string* sw = replay_switch(command.type, s);
    if (sw == nullptr || *sw != "yes") {
        return false;
    }
    if (find_string(flag_file, command.flag) == 0) {
        if (command.type == command_type::baseline) {
            vlog_error_limited("baseline only_flag repeat!!!\n");
        } else {
            vlog_error_limited("other only_flag repeat!!!\n");
        }
        fail(command, result_code::repeat);
        return true;
    }
    record = true;
    return false;
}

// Marks, type, sum and parameter, in that order.
bool format_refused(command_st& command) {
    if (command.head != device_frame::head || command.tail != device_frame::tail) {
        vlog_info_limited("format error\n");
        fail(command, result_code::format);
    } else if (command.type < command_type::view_config ||
               command.type > command_type::feadata_update) {
        vlog_info_limited("type error\n");
        fail(command, result_code::type);
    } else if (command.check != device_frame::sum(command.content)) {
        vlog_info_limited("check error\n");
        fail(command, result_code::sum);
    } else if (!para_in_range(command.type, command.para)) {
        vlog_info_limited("para error\n");
        fail(command, result_code::para);
    } else {
        return false;
    }
    return true;
}

bool time_refused(command_st& command, const std::string& time_switch, int64_t arrived) {
    vlog_info("time_check(Default on) switch=%s\n", time_switch.c_str());
    if (time_switch == "no" ||
        time_check(static_cast<long>(command.time), static_cast<long>(arrived)) == 0) {
        return false;
    }
    vlog_error_limited("check time error\n");
    fail(command, result_code::time);
    return true;
}

bool sign_refused(command_st& command, const std::string& buf, const std::string& sign_switch) {
    vlog_info("sign_sm2(Default on) switch=%s\n", sign_switch.c_str());
    if (sign_switch == "no") {
        return false;
    }
    // The signed range and the signature must both lie inside what arrived: a short content
    // leaves the signature short and the range can run past the block.
    const size_t signed_len = signed_base_len + static_cast<size_t>(command.set_len);
    const bool complete =
        command.sign.size() == sign_len && buf.size() >= signed_first + signed_len;
    if (complete && sign_check(reinterpret_cast<const unsigned char*>(buf.data()) + signed_first,
                               static_cast<int>(signed_len),
                               reinterpret_cast<const unsigned char*>(command.sign.data())) == 0) {
        return false;
    }
    vlog_error_limited("check_sign error\n");
    fail(command, result_code::sign);
    return true;
}

} // namespace

// ---- the replay store ----

// Its odd length keeps the form from ever equalling a raw 16-byte id, and it holds no newline.
std::string flag_line(const std::string& flag) {
    if (flag.find('\n') == std::string::npos) {
        return flag;
    }
    return "%hex:" + hex_text(flag);
}

int find_string(const std::string& path, const std::string& flag) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return -1;
    }
    const std::string wanted = flag_line(flag);
    std::string line;
    while (std::getline(in, line)) {
        if (line == wanted) {
            return 0;
        }
    }
    return -1;
}

void store_string(const std::string& path, const std::string& flag) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return;
    }
    // One write: a line is never split by a short write in the middle of the id.
    const std::string line = flag_line(flag) + "\n";
    ssize_t n;
    do {
        n = ::write(fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    ::close(fd);
}

// ---- the time window ----

int time_check(long time, long now) {
    char recv_text[32] = {};
    char local_text[32] = {};
    usec_to_str(recv_text, static_cast<uint64_t>(time));
    usec_to_str(local_text, static_cast<uint64_t>(now));
    vlog_info("recv time=%ld(%s)\tlocal time=%ld(%s)\n", time, recv_text, now, local_text);
    const int64_t d = static_cast<int64_t>(now) - static_cast<int64_t>(time);
    return d >= -29 && d <= 29 ? 0 : -1;
}

int time_check(long time) {
    return time_check(time, static_cast<long>(get_usec()));
}

// ---- the singleton ----

excutor* excutor::instance_ = nullptr;
excutor::garbage_collect excutor::gc_;

excutor::garbage_collect::~garbage_collect() {
    delete instance_;
    instance_ = nullptr;
}

excutor* excutor::instance() {
    static std::once_flag made;
    std::call_once(made, [] { instance_ = new excutor(); });
    return instance_;
}

bool excutor::analysis(const std::string& buf, int index) {
    return analysis(buf, index, get_usec());
}

bool excutor::analysis(const std::string& buf, int index, int64_t arrived) {
    vlog_info("start check cmd!!!\n");
    arrived_ = arrived;
    if (!parse_cmd(buf, index)) {
        return false;
    }
    judge_cmd(buf);
    return true;
}

bool excutor::pre_judge(const std::string& buf) {
    vlog_info("recved msg len=%d\n", static_cast<int>(buf.size()));
    if (buf.size() <= 25) {
        vlog_error_limited("recved msg size too short\n");
        return false;
    }
    const uint32_t len = device_frame::read_u32(buf, device_frame::length_at);
    vlog_info("content len=%d\n", static_cast<int>(len));
    if (buf.size() < static_cast<uint64_t>(len) + device_frame::overhead) {
        vlog_error_limited("content is too long\n");
        return false;
    }
    return true;
}

bool excutor::parse_cmd(std::string buf, int index) {
    command_st cmd;
    cmd.clear();
    if (!pre_judge(buf)) {
        vlog_error_limited("pre_judge error\n");
        command = cmd;
        return false;
    }
    vlog_info("pre_judge success\n");
    const uint32_t len = device_frame::read_u32(buf, device_frame::length_at);
    cmd.index = index;
    cmd.head = static_cast<uint8_t>(buf[0]);
    cmd.type = static_cast<uint8_t>(buf[device_frame::type_at]);
    cmd.para = device_frame::read_u16(buf, device_frame::code_at);
    cmd.content_len = len;
    cmd.check = static_cast<uint8_t>(buf[device_frame::payload_at + len]);
    cmd.tail = static_cast<uint8_t>(buf[device_frame::payload_at + len + 1]);
    cmd.content = buf.substr(device_frame::payload_at, len);
    cmd.flag = cmd.content.substr(0, flag_len);
    if (is_signed_type(cmd.type)) {
        fill_signed_fields(cmd);
    }
    log_parsed(cmd);
    command = cmd;
    return true;
}

void excutor::judge_cmd(const std::string& buf) {
    const check_switches s = read_switches();
    const std::string flag_file = string_format(vesk_paths::flag_file_format, command.index);
    bool record = false;
    command.ret = result_code::ok;
    if (replay_refused(command, s, flag_file, record) || format_refused(command)) {
        return;
    }
    if (command.type != command_type::view_config) {
        if (command.type == command_type::set_config &&
            !judge_setcontent(static_cast<short>(command.para), command.set_content)) {
            vlog_error_limited("format error\n");
            fail(command, result_code::format);
            return;
        }
        if (time_refused(command, s.time_check, arrived_) ||
            sign_refused(command, buf, s.sign_sm2)) {
            return;
        }
    }
    if (record) {
        store_string(flag_file, command.flag);
    }
    vlog_info("check cmd success!!!\n");
}
