// Outgoing messages: event lines for every device and command replies for one.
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
