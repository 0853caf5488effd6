// The two FIFO lists between the threads: raw events (monitors -> PROCESS_MSG) and outgoing
// messages (PROCESS_MSG, SERVICE_AGENT -> SEND_MSG).
#pragma once

#include "main.h"
#include "tcp_send.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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

    // Wait up to `limit` for the list to hold a record (the workers wait here instead of polling
    // the empty markers); true when it holds one.
    bool org_wait(std::chrono::steady_clock::duration limit);
    bool dest_wait(std::chrono::steady_clock::duration limit);
    // Every record of the destination list, oldest first, leaving it empty.
    std::deque<dst_msg> dest_take_all();

    // Records refused because the list was full, since the start.
    uint64_t org_dropped() const { return m_org_dropped.load(std::memory_order_relaxed); }
    uint64_t dest_dropped() const { return m_dest_dropped.load(std::memory_order_relaxed); }

private:
    msg_queue();

    std::mutex m_org_lock;
    std::condition_variable m_org_filled;
    std::deque<msg_st> m_org_msg;
    std::mutex m_dest_lock;
    std::condition_variable m_dest_filled;
    std::deque<dst_msg> m_dset_msg;
    std::atomic<uint64_t> m_org_dropped{0};
    std::atomic<uint64_t> m_dest_dropped{0};
    static msg_queue* m_inst;
};
