#include "base_info.h"

#include "common.h"
#include "config_file.h"
#include "vesk_log.h"
#include "vesk_paths.h"

#include <arpa/inet.h>
#include <sys/utsname.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

constexpr size_t max_host_name = 31;

} // namespace

std::string time_to_str(uint64_t usec) {
    char buf[32] = {};
    return usec_to_str(buf, usec) == 0 ? std::string(buf) : std::string();
}

int take_time(std::string& out) {
    out.clear();
    const time_t now = ::time(nullptr);
    struct tm tm;
    if (localtime_r(&now, &tm) == nullptr) {
        vlog_error("localtime_r error(%s)\n", strerror(errno));
        return -1;
    }
    char buf[32];
    const size_t n = strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    out.assign(buf, n);
    return 0;
}

void set_time(Time_Info& t, const msg_st& msg) {
    take_time(t.local_time);
    t.login_time = time_to_str(msg.usec);
    t.logout_time = t.login_time;
    t.op_time = time_to_str(msg.operation_time);
}

void set_ip_info(Ip_Info& ip, const msg_st& msg) {
    ip.local_ip = get_dst_line(vesk_paths::plain_config, "SERVERIP=");
    if (msg.srcip != 0) {
        ip.login_ip = ipv4_text(msg.srcip);
        ip.src_ip = ip.login_ip;
    } else {
        ip.login_ip = ip.local_ip;
        ip.src_ip = ip.local_ip;
    }
    ip.dst_ip = ipv4_text(msg.desip);
}

void set_name_info(Name_Info& name, const msg_st& msg) {
    name.user_name = msg_text(msg.username);
    struct utsname uts;
    name.local_name = ::uname(&uts) == 0 ? std::string(uts.nodename).substr(0, max_host_name) : "";
}

void set_port_info(Port_Info& port, const msg_st& msg) {
    port.dst_port = std::to_string(msg.desport);
    port.src_port = std::to_string(msg.srcport);
}

void set_pid_info(Pid_Info& pid, const msg_st& msg) {
    pid.pid = msg.pid;
}

void set_dir_info(Dir_Info& dir, const msg_st& msg) {
    // An event without a directory prints an empty one of length 0, never the last event's.
    set_info(dir.op_dir, dir.op_dir_len, msg_text(msg.operation_dir));
}

void set_result_info(Result_Info& result, const msg_st& msg) {
    set_info(result.op_result, result.op_result_len, msg_text(msg.operation_result));
}

void set_pts_info(Pts_Info& pts, const msg_st& msg) {
    set_info(pts.user_pts, pts.user_pts_len, msg_text(msg.userpts));
}

void set_info(std::string& text, std::string& text_len, const std::string& value) {
    text = value;
    text_len = std::to_string(value.size());
}

void set_process_base_info(Process_Base_Info& info, msg_st msg) {
    info = Process_Base_Info{};
    set_time(info.time_info_st, msg);
    set_ip_info(info.ip_info_st, msg);
    set_name_info(info.name_info_st, msg);
    set_port_info(info.port_info_st, msg);
    set_pid_info(info.pid_info_st, msg);
    set_dir_info(info.dir_info_st, msg);
    set_result_info(info.result_info_st, msg);
    set_pts_info(info.pts_info_st, msg);
}
