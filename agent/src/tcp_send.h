// Outgoing messages: event lines for every device and command replies for one, and the frames
// the sender (tcp_sender.h) lays them out as.
#pragma once

#include <cstdint>
#include <string>

struct dst_msg {
    uint8_t type = 0;        // 1 for an event line, else the command's type byte
    uint16_t ret = 0;        // result code; 0 for events
    uint32_t len = 0;        // always buf.size()
    int32_t sock_index = -1; // device index of a reply; -1 = every device
    std::string buf;         // payload, may hold NUL bytes
};
using Dst_Msg = dst_msg;

// One outgoing frame before it is laid out; `ret` and `len` already in network byte order.
struct send_info {
    uint8_t type = 0;
    uint8_t head = 0x55;
    uint8_t tail = 0xAA;
    uint8_t check = 0;
    uint16_t ret = 0;
    uint32_t len = 0;
    std::string msg_buf;
};

struct Send_Result {
    send_info buf;
    int index = -1; // device index; -1 for every device
};
