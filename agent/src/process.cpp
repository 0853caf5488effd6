#include "process.h"

#include "common.h"
#include "vesk_log.h"

#include <algorithm>

namespace {

constexpr uint8_t last_session_type = 47; // '/': session types lie below the device kinds

// The terminal as printed: without its first four characters ("pts/3" gives "3").
std::string pts_field(const Process_Base_Info& info) {
    const std::string& pts = info.pts_info_st.user_pts;
    return pts.size() > 4 ? pts.substr(4) : std::string();
}

// The stored session's address, log-in time and user name take the place of the event's own.
void take_session(Process_Base_Info& info, const Link_Base_Info& session) {
    info.ip_info_st.login_ip = ipv4_text(session.srcip);
    info.time_info_st.login_time = time_to_str(session.usec);
    info.name_info_st.user_name = session.username;
}

// The stored session of the event's terminal or user taken into `info`; false when none is
// stored (the caller logs it, in its own words).
bool take_stored_session(Process_Base_Info& info, Record& record, const msg_st& msg) {
    if (find_link_base_info(record, msg) != 0) {
        return false;
    }
    take_session(info, record.tmp_info);
    return true;
}

// The fields come from outside (a datagram member, a file name, a user name): a line end in one
// would split the event into two lines on the device and in the log. The formats themselves hold
// none, so replacing them in the finished line replaces them in every field. '?' rather than a
// blank keeps the blank-separated pieces the filter and the devices count, and shows the reader
// that a byte was replaced; the length fields stay true, one byte for one.
void keep_one_line(std::string& line) {
    std::replace_if(
        line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; }, '?');
}

// A device line: priority, time, host name, code and the event's text.
int device_line(Process& process, const char* fmt, const std::string& text) {
    const auto& info = process.base_info;
    process.buf = string_format(fmt, info.time_info_st.local_time.c_str(),
                                info.name_info_st.local_name.c_str(), text.c_str());
    return 0;
}

// The first character of the event's text chooses between two formats; any other gives none.
int two_way_line(Process& process, char first, const char* first_fmt, char second,
                 const char* second_fmt, const std::string& text) {
    const std::string& result = process.base_info.result_info_st.op_result;
    if (result.empty()) {
        return -1;
    }
    if (result[0] == first) {
        return device_line(process, first_fmt, text);
    }
    if (result[0] == second) {
        return device_line(process, second_fmt, text);
    }
    return -1;
}

} // namespace

const process_ptr::process_pd process_ptr::ary[process_ptr::ary_len] = {
    {process_login, is_login, nullptr, 33},
    {process_logout, is_logout, nullptr, 34},
    {process_logfail, is_logfail, nullptr, 32},
    {process_operator, is_user_op, nullptr, 35},
    {process_echo, is_user_echo, nullptr, 36},
    {nullptr, nullptr, process_usb, EV_USB},
    {nullptr, nullptr, process_cdrom_modify, EV_CDROM_CHANGE},
    {nullptr, nullptr, process_cdrom_add, EV_CDROM_EXIST},
    {nullptr, nullptr, process_network_if, EV_INTERFACE},
    {nullptr, nullptr, process_monpath, EV_WATCHED_PATH},
    {nullptr, nullptr, process_serial, EV_SERIAL},
    {nullptr, nullptr, process_network_traffic, EV_ILLEGAL_CONNECTION},
    {nullptr, nullptr, process_port, EV_LISTENING_PORT},
    {nullptr, nullptr, process_user_modify, EV_USER_ACCOUNT},
};

namespace {

// The formatter of the event's row: its result, or -1 when no row takes the event.
int run_formatter(Process& process, Record& record, const msg_st& msg) {
    for (int i = 0; i < process_ptr::ary_len && process_ptr::ary[i].type != 0; ++i) {
        const auto& row = process_ptr::ary[i];
        if (msg.type <= last_session_type && row.processFun1 == nullptr) {
            if (row.recordPd != nullptr && row.recordPd(msg) == 0) {
                return row.processFun0 != nullptr ? row.processFun0(process, record, msg) : -1;
            }
        } else if (msg.type == static_cast<uint8_t>(row.type)) {
            return row.processFun1 != nullptr ? row.processFun1(process) : -1;
        }
    }
    return -1;
}

} // namespace

int judge_and_exe(Process& process, Record& record, msg_st msg) {
    const int made = run_formatter(process, record, msg);
    if (made == 0) {
        keep_one_line(process.buf);
    }
    return made;
}

int process_login(Process& process, Record& record, msg_st msg) {
    if (find_link_base_info(record, msg) == 0) {
        vlog_info("find the same login info\n");
        return -1;
    }
    const auto& info = process.base_info;
    process.buf =
        string_format("<5> %s %s SVR 5 15 %s %s %s %s", info.time_info_st.local_time.c_str(),
                      info.name_info_st.local_name.c_str(), info.ip_info_st.local_ip.c_str(),
                      info.ip_info_st.login_ip.c_str(), info.time_info_st.login_time.c_str(),
                      info.name_info_st.user_name.c_str());
    return 0;
}

int process_logout(Process& process, Record& record, msg_st msg) {
    auto& info = process.base_info;
    if (!take_stored_session(info, record, msg)) {
        vlog_info("donnt find the login info\n");
        return -1;
    }
    process.buf =
        string_format("<5> %s %s SVR 5 16 %s %s %s %s %s", info.time_info_st.local_time.c_str(),
                      info.name_info_st.local_name.c_str(), info.ip_info_st.local_ip.c_str(),
                      info.ip_info_st.login_ip.c_str(), info.time_info_st.login_time.c_str(),
                      info.name_info_st.user_name.c_str(), info.time_info_st.logout_time.c_str());
    return 0;
}

int process_logfail(Process& process, Record&, msg_st) {
    const auto& info = process.base_info;
    process.buf =
        string_format("<5> %s %s SVR 5 14 %s %s %s %s", info.time_info_st.local_time.c_str(),
                      info.name_info_st.local_name.c_str(), info.ip_info_st.local_ip.c_str(),
                      info.ip_info_st.login_ip.c_str(), info.time_info_st.local_time.c_str(),
                      info.name_info_st.user_name.c_str());
    return 0;
}

int process_operator(Process& process, Record& record, msg_st msg) {
    auto& info = process.base_info;
    if (!take_stored_session(info, record, msg)) {
        vlog_info("dont find the login info\n");
        return -1;
    }
    process.buf = string_format(
        "<5> %s %s SVR 5 12 %s %s %s %s %s %s %s %s %s %s", info.time_info_st.local_time.c_str(),
        info.name_info_st.local_name.c_str(), info.ip_info_st.local_ip.c_str(),
        info.ip_info_st.login_ip.c_str(), info.time_info_st.login_time.c_str(),
        info.time_info_st.op_time.c_str(), info.name_info_st.user_name.c_str(),
        pts_field(info).c_str(), info.dir_info_st.op_dir_len.c_str(),
        info.dir_info_st.op_dir.c_str(), info.result_info_st.op_result_len.c_str(),
        info.result_info_st.op_result.c_str());
    return 0;
}

int process_echo(Process& process, Record& record, msg_st msg) {
    auto& info = process.base_info;
    if (!take_stored_session(info, record, msg)) {
        vlog_info("dont find the login info\n");
        return -1;
    }
    process.buf = string_format(
        "<5> %s %s SVR 5 13 %s %s %s %s %s %s %s", info.time_info_st.local_time.c_str(),
        info.name_info_st.local_name.c_str(), info.ip_info_st.local_ip.c_str(),
        info.ip_info_st.login_ip.c_str(), info.time_info_st.login_time.c_str(),
        info.name_info_st.user_name.c_str(), pts_field(info).c_str(),
        info.result_info_st.op_result_len.c_str(), info.result_info_st.op_result.c_str());
    return 0;
}

int process_usb(Process& process) {
    const std::string& text = process.base_info.result_info_st.op_result;
    return two_way_line(process, '1', "<4> %s %s SVR 5 17 %s", '2', "<5> %s %s SVR 5 18 %s", text);
}

int process_serial(Process& process) {
    const std::string& text = process.base_info.result_info_st.op_result;
    return two_way_line(process, '1', "<4> %s %s SVR 5 19 %s", '0', "<5> %s %s SVR 5 20 %s", text);
}

int process_cdrom_modify(Process& process) {
    const std::string& text = process.base_info.result_info_st.op_result;
    return two_way_line(process, '0', "<4> %s %s SVR 5 23 %s", '1', "<5> %s %s SVR 5 24 %s", text);
}

int process_network_if(Process& process) {
    const std::string& text = process.base_info.result_info_st.op_result;
    const std::string name = text.empty() ? text : text.substr(1);
    return two_way_line(process, '1', "<4> %s %s SVR 5 28 %s", '0', "<4> %s %s SVR 5 29 %s", name);
}

int process_cdrom_add(Process& process) {
    return device_line(process, "<4> %s %s SVR 5 26 %s",
                       process.base_info.result_info_st.op_result);
}

int process_port(Process& process) {
    return device_line(process, "<4> %s %s SVR 5 27 %s",
                       process.base_info.result_info_st.op_result);
}

int process_network_traffic(Process& process) {
    const auto& info = process.base_info;
    process.buf =
        string_format("<1> %s %s SVR 5 25 %s %s %s %s %s", info.time_info_st.local_time.c_str(),
                      info.name_info_st.local_name.c_str(), info.result_info_st.op_result.c_str(),
                      info.ip_info_st.src_ip.c_str(), info.port_info_st.src_port.c_str(),
                      info.ip_info_st.dst_ip.c_str(), info.port_info_st.dst_port.c_str());
    return 0;
}

int process_monpath(Process& process) {
    const auto& info = process.base_info;
    process.buf =
        string_format("<4> %s %s SVR 5 34 %s %s", info.time_info_st.local_time.c_str(),
                      info.name_info_st.local_name.c_str(), info.ip_info_st.local_ip.c_str(),
                      info.result_info_st.op_result.c_str());
    return 0;
}

int process_user_modify(Process& process) {
    const auto& info = process.base_info;
    process.buf =
        string_format("<2> %s %s SVR 5 35 %s %s %s %s", info.time_info_st.local_time.c_str(),
                      info.name_info_st.local_name.c_str(), info.ip_info_st.local_ip.c_str(),
                      info.dir_info_st.op_dir.c_str(), info.name_info_st.user_name.c_str(),
                      info.result_info_st.op_result.c_str());
    return 0;
}
