// Outgoing messages: event lines for every device and command replies for one, and the sender
// that frames them onto the device connections.
#pragma once

#include "tcp_info.h"

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct dst_msg {
    uint8_t type = 0;        // 1 for an event line, else the command's type byte
    uint16_t ret = 0;        // result code; 0 for events
    uint32_t len = 0;        // always buf.size()
    int32_t sock_index = -1; // device index of a reply; -1 = every device
    std::string buf;         // payload, may hold NUL bytes
};
using Dst_Msg = dst_msg;

// ---- The sender (SEND_MSG): one backlog per device, the head frame of each written on one of
// the device's two connections.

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

// The frame of a record: its first `len` bytes (at most what `buf` holds) as the payload.
send_info fill_send_info_st(const dst_msg& msg);
// One record from the destination list as a frame; `buf.type` 255 when the list is empty.
Send_Result get_msg();

class tcp_sender {
public:
    static constexpr size_t max_backlog = 10240;

    // One backlog per entry of the table, fixed from now on.
    explicit tcp_sender(Tcp_Info& table);

    // Files a frame: for one device at the head of its backlog (behind a partly written head
    // frame); for every device at the tail of each backlog, dropping the oldest entry that is not
    // partly written when 10240 are waiting. A payload longer than one frame can carry is refused.
    void save_send_info(const send_info& frame, const Send_Result& result);
    // One attempt to write the head frame of a device: 0 when it has been written completely
    // (the caller then removes it), -1 when it stays.
    int send_msg_to(int index);
    // A pass of the worker: at most one record taken, then one attempt per device.
    void pass();

    size_t devices() const { return backlogs.size(); }
    const std::deque<send_info>& backlog(int index) const {
        return backlogs[static_cast<size_t>(index)];
    }
    // Bytes of the head frame already written (0 when it is not partly written).
    size_t head_written(int index) const { return progress[static_cast<size_t>(index)].written; }

private:
    // How far the head frame of a backlog has been written, and on which connection.
    struct head_progress {
        size_t written = 0; // 0: the head frame is new
        int slot = SLOT_A;
        uint64_t generation = 0;
    };

    int write_rest(int index, int slot, const Tcp_Info::held_sd& socket, size_t total);

    Tcp_Info& table;
    std::vector<std::deque<send_info>> backlogs;
    std::vector<head_progress> progress;
    std::array<char, 30720> send_buf{};
};
