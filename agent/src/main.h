// The agent's raw event record, filled by every host monitor and copied by value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// Event type codes (the value of msg_st::type).
enum event_type : uint8_t {
    EV_SSH_LOGIN = 16,
    EV_SSH_LOGOUT = 17,
    EV_SSH_COMMAND = 18,
    EV_LOCAL_LOGIN = 19,
    EV_LOCAL_LOGOUT = 20,
    EV_LOCAL_COMMAND = 21,
    EV_X11_LOGIN = 25,
    EV_X11_LOGOUT = 26,
    EV_X11_COMMAND = 27,
    EV_SSH_OUTPUT = 28,
    EV_LOCAL_OUTPUT = 29,
    EV_X11_OUTPUT = 30,
    EV_LOGIN_FAILED = 32,
    EV_USB = '0',
    EV_CDROM_CHANGE = '1',
    EV_CDROM_EXIST = '2',
    EV_SERIAL = '3',
    EV_INTERFACE = '4',
    EV_USER_ACCOUNT = '5',
    EV_ILLEGAL_CONNECTION = '6',
    EV_WATCHED_PATH = '7',
    EV_LISTENING_PORT = '8',
    EV_QUEUE_EMPTY = 255, // the queue's empty marker; no producer uses it
};

// Producers zero the whole record before filling it; texts are cut to size and NUL-terminated,
// addresses are IPv4 in network order, ports plain numbers, times whole seconds.
struct msg_st {
    uint8_t type;
    uint32_t pid;
    uint32_t prior_srcip;
    uint16_t prior_srcport;
    uint32_t prior_desip;
    uint64_t prior_usec;
    uint32_t srcip;
    uint16_t srcport;
    uint32_t desip;
    uint64_t usec;
    uint64_t operation_time;
    char operation_dir[256];
    uint32_t operation_len;
    char operation_result[1025];
    char username[32];
    char userpts[32];
    uint16_t desport;
};
using Msg = msg_st;

// The queue copies records with plain assignment; they must stay trivially copyable.
static_assert(std::is_trivially_copyable_v<msg_st>);
static_assert(offsetof(msg_st, operation_dir) == 64);
static_assert(offsetof(msg_st, operation_result) == 324);
static_assert(sizeof(msg_st) == 1416);
