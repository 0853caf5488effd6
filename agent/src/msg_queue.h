// The two FIFO lists between the threads: raw events (monitors -> PROCESS_MSG) and outgoing
// messages (PROCESS_MSG, SERVICE_AGENT -> SEND_MSG).
#pragma once

#include "main.h"
#include "tcp_send.h"

#include <cstddef>
#include <deque>
#include <mutex>

class msg_queue {
public:
    static constexpr size_t max_quque = 10240;

    // Made by main before any worker starts; never destroyed.
    static msg_queue* instance();

    int org_push(msg_st& msg);   // 0 stored; -1 full (the record is lost)
    msg_st org_pop();            // oldest record, or an all-zero record of type 255
    int dest_push(dst_msg& msg); // as org_push
    dst_msg dest_pop();          // oldest record, or type 255 with an empty buf

    size_t org_size();
    size_t dest_size();

private:
    msg_queue();

    std::mutex m_org_lock;
    std::deque<msg_st> m_org_msg;
    std::mutex m_dest_lock;
    std::deque<dst_msg> m_dset_msg;
    static msg_queue* m_inst;
};
