// The text form of one raw event, as the formatters print it, and one log-in session of the
// session table.
#pragma once

#include "main.h"

#include <cstdint>
#include <cstring>
#include <string>

// A text field of the raw record: up to its first zero byte, never past its end.
template <size_t N> std::string msg_text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

struct Time_Info {
    std::string local_time; // when the event is processed
    std::string login_time;
    std::string logout_time;
    std::string op_time;
};

struct Name_Info {
    std::string local_name; // the host name
    std::string user_name;
};

struct Ip_Info {
    std::string local_ip; // the agent's own address, as the configuration states it
    std::string login_ip;
    std::string src_ip;
    std::string dst_ip;
};

struct Port_Info {
    std::string dst_port;
    std::string src_port;
};

struct Pid_Info {
    uint32_t pid = 0;
};

struct Dir_Info {
    std::string op_dir;
    std::string op_dir_len;
};

struct Result_Info {
    std::string op_result;
    std::string op_result_len;
};

struct Pts_Info {
    std::string user_pts;
    std::string user_pts_len;
};

struct Process_Base_Info {
    Time_Info time_info_st;
    Name_Info name_info_st;
    Ip_Info ip_info_st;
    Port_Info port_info_st;
    Pid_Info pid_info_st;
    Dir_Info dir_info_st;
    Result_Info result_info_st;
    Pts_Info pts_info_st;
};

// One log-in session: addresses in network byte order, the log-in time in seconds.
struct Link_Base_Info {
    uint32_t pid = 0;
    uint32_t srcip = 0;
    uint16_t srcport = 0;
    uint32_t dstip = 0;
    uint64_t usec = 0;
    std::string pty;
    std::string username;
};

// Fills every part of `info` from the event, starting from empty fields, so that nothing of the
// previous event survives in a reused record. The agent's address comes from the configuration
// file (one decryption per call), the host name from the system, the local time from the clock.
void set_process_base_info(Process_Base_Info& info, msg_st msg);

// The steps of set_process_base_info, in its order.
int take_time(std::string& out); // the current local time; 0, or -1 with `out` empty
void set_time(Time_Info& t, const msg_st& msg);
void set_ip_info(Ip_Info& ip, const msg_st& msg);
void set_name_info(Name_Info& name, const msg_st& msg);
void set_port_info(Port_Info& port, const msg_st& msg);
void set_pid_info(Pid_Info& pid, const msg_st& msg);
void set_dir_info(Dir_Info& dir, const msg_st& msg);
void set_result_info(Result_Info& result, const msg_st& msg);
void set_pts_info(Pts_Info& pts, const msg_st& msg);
// `text` and its length in bytes, in decimal.
void set_info(std::string& text, std::string& text_len, const std::string& value);

// `usec` as local "%Y-%m-%d %H:%M:%S", or "" when it cannot be converted.
std::string time_to_str(uint64_t usec);
