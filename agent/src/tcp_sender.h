// The sender (SEND_MSG): one backlog per device, its frames written on one of the device's two
// connections, as many whole frames per send as the connection takes without blocking.
#pragma once

#include "drop_report.h"
#include "tcp_info.h"
#include "tcp_send.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// The frame of a record: its first `len` bytes (at most what `buf` holds) as the payload.
send_info fill_send_info_st(const dst_msg& msg);
// One record from the destination list as a frame; `buf.type` 255 when the list is empty.
Send_Result get_msg();

class tcp_sender {
public:
    static constexpr size_t max_backlog = 10240;
    // At most one ERROR line this often about records dropped because a list was full.
    static constexpr int64_t drop_report_ms = 10000;

    // One backlog per entry of the table, fixed from now on.
    explicit tcp_sender(Tcp_Info& table);

    // Files a frame: for one device at the head of its backlog (behind a partly written head
    // frame); for every device at the tail of each backlog, dropping (and counting) the oldest
    // entry that is not partly written when 10240 are waiting. A payload longer than one frame
    // can carry is refused.
    void save_send_info(const send_info& frame, const Send_Result& result);
    // One send to a device: a partly written head frame goes on on its own connection, otherwise
    // the first usable connection takes the backlog's head frames, as many whole ones as fit in
    // what it may still hold unacknowledged. The frames written completely leave the backlog;
    // returns how many.
    size_t send_msg_to(int index);
    // A pass of the worker: every record waiting on the destination list filed, then one send per
    // device, then the report of drops when one is due.
    void pass();
    // Whether a frame still waits for some device.
    bool waiting() const;
    // Frames dropped from full backlogs since the start.
    uint64_t backlog_dropped() const { return backlog_dropped_; }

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

    // Bytes the connection may still be given, 0 when it is not usable.
    size_t room(int sd);
    size_t write_batch(int index, int slot, const Tcp_Info::held_sd& socket, size_t room);
    void report_drops();

    Tcp_Info& table;
    std::vector<std::deque<send_info>> backlogs;
    std::vector<head_progress> progress;
    std::string batch; // the frames of one send, laid out end to end
    uint64_t backlog_dropped_ = 0;
    drop_report drops_{drop_report_ms};
};
