// User-account change events: a local sender reports an account added or deleted, a password
// changed or a group changed to root as one fixed 648-byte record on the agent's UDP port; each
// record whose first byte is '5' becomes one raw event of type '5'.
#pragma once

#include "main.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

// The datagram's layout, natural alignment, numbers in the host's byte order.
struct passwd_st {
    uint8_t type; // '5' for a user change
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
    char operation_result[256]; // only the first byte is read: the kind of change, '1' to '4'
    char username[32];
    char userpts[32];
    uint16_t desport;
};
using Passwd_msg = passwd_st;

// The sender lays the record out by these offsets; any change here breaks the wire format.
static_assert(std::is_trivially_copyable_v<passwd_st>);
static_assert(sizeof(passwd_st) == 648);
static_assert(offsetof(passwd_st, pid) == 4);
static_assert(offsetof(passwd_st, prior_srcip) == 8);
static_assert(offsetof(passwd_st, prior_srcport) == 12);
static_assert(offsetof(passwd_st, prior_desip) == 16);
static_assert(offsetof(passwd_st, prior_usec) == 24);
static_assert(offsetof(passwd_st, srcip) == 32);
static_assert(offsetof(passwd_st, srcport) == 36);
static_assert(offsetof(passwd_st, desip) == 40);
static_assert(offsetof(passwd_st, usec) == 48);
static_assert(offsetof(passwd_st, operation_time) == 56);
static_assert(offsetof(passwd_st, operation_dir) == 64);
static_assert(offsetof(passwd_st, operation_len) == 320);
static_assert(offsetof(passwd_st, operation_result) == 324);
static_assert(offsetof(passwd_st, username) == 580);
static_assert(offsetof(passwd_st, userpts) == 612);
static_assert(offsetof(passwd_st, desport) == 644);

// The bytes of a datagram that reach the record: its last byte is padding and stays 0.
inline constexpr size_t passwd_st_taken = sizeof(passwd_st) - 1;

// One row of the kind table: the kind character and its UTF-8 text.
struct before_code_conversion {
    char type;
    std::string no_conversion;
};

// The text of a kind as PLATFORM_CODE asks for it: UTF-8 (empty or "UTF-8"), the kind character
// itself ("NUM"), or the UTF-8 text converted to that code set (the UTF-8 text when the
// conversion gives nothing). A kind without a row gives "" (the character under "NUM").
std::string result_format_conversion(char kind);

// One user-change event in the making.
class monitor_user {
public:
    explicit monitor_user(const passwd_st& pw);
    void passwd_to_msg(const passwd_st& pw);
    // 0 pushed; -1 after "push origin msg error\n" when the origin list is full.
    int send_stat_info();

    msg_st msg;
};
