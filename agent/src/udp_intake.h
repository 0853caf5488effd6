// M_GET_UDP: the agent's local UDP intake on 127.0.0.1 at UDP_PORT. Two kinds of datagrams
// arrive there, told apart by their first byte: audit datagrams of the shell audit library (one
// of six type bytes, then the JSON text of an object of strings) and user-account change records
// (user_change.h). Every datagram is handled on its own: whatever goes wrong with one is logged,
// the datagram dropped, and the next one handled.
#pragma once

#include "drop_report.h"
#include "main.h"
#include "repeat_limiter.h"
#include "user_change.h"

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <sys/socket.h>

// The most the agent takes of one datagram, type byte included; bytes beyond are lost.
inline constexpr size_t udp_datagram_max = 10240;

// Raised for an audit datagram whose JSON is not an object or has a member that is a number, an
// array or an object; the datagram is dropped.
struct bad_audit_datagram : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct cmd_echo {
    uint8_t type = 0;      // the msg_st type: the type byte AND 0x1F
    std::string op_result; // the JSON text
};

// The eight members as text: absent or null gives "", a boolean "true" or "false".
class json_result {
public:
    explicit json_result(const Json::Value& value); // throws bad_audit_datagram

    std::string result, op_dir, username, pts, dst_ip, src_ip, src_port, pid;
};

// One audit datagram being turned into an event.
class login_cmd_echo {
public:
    // `buf` holds the `len` bytes received, the type byte first.
    login_cmd_echo(const char* buf, size_t len);

    // The record of the datagram, without the ECHO rule and the coding conversion; throws
    // bad_audit_datagram (and whatever the JSON reader throws, such as for deep nesting).
    msg_st process();

    // process(), then the ECHO rule and the conversion of "result" from LANG's code set to UTF-8,
    // then the push. 0 pushed; 1 dropped by ECHO; -1 lost to a full origin list. Throws as
    // process() does.
    int send_msg();

    static bool is_echo_cmd(uint8_t byte);

private:
    Json::Value op_result;
    cmd_echo recv_result;
    msg_st msg;
    std::string result_text; // "result" as received, before any conversion or cut
};

// The receiver: one socket, one receive buffer, the current user-change record.
class get_udp_msg {
public:
    // Sets up the socket, retrying every 3 seconds until it is bound.
    get_udp_msg();
    ~get_udp_msg();
    get_udp_msg(const get_udp_msg&) = delete;
    get_udp_msg& operator=(const get_udp_msg&) = delete;

    // Runs a receiver in a thread of its own and waits for it (it ends only by an exception).
    static void start();

    // One set-up attempt: bind 127.0.0.1:UDP_PORT and write the port file. False on failure.
    bool init();
    // Receives for ever.
    void run();
    // Handles one received datagram; never throws.
    void handle(const char* buf, size_t len);
    // Hands result_msg to the user-change path when its first byte is '5'.
    void send_msg();

    // Datagrams the kernel dropped for a full receive buffer, since the socket was made.
    uint64_t kernel_dropped() const { return kernel_dropped_; }

private:
    // Takes the kernel's drop count from a received datagram's control data.
    void count_kernel_drops(const msghdr& header);

    int sock_fd = -1;
    char msg[udp_datagram_max];
    passwd_st result_msg;
    uint32_t drops_seen_ = 0; // the kernel's own (wrapping) count, as last seen
    uint64_t kernel_dropped_ = 0;
    drop_report drops_{vesk_log::repeat_period_ms}; // as often as a repeated line
};
