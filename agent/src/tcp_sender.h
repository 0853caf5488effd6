// The sender (SEND_MSG): one backlog per device, the head frame of each written on one of the
// device's two connections.
#pragma once

#include "tcp_info.h"
#include "tcp_send.h"

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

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
