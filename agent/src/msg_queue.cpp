#include "msg_queue.h"

#include <cstring>
#include <mutex>
#include <type_traits>

msg_queue* msg_queue::m_inst = nullptr;

msg_queue::msg_queue() = default;

msg_queue* msg_queue::instance() {
    static std::once_flag made;
    std::call_once(made, [] { m_inst = new msg_queue(); });
    return m_inst;
}

namespace {

template <typename List, typename Record>
int push_bounded(std::mutex& lock, std::condition_variable& filled, List& list, const Record& rec,
                 std::atomic<uint64_t>& dropped) {
    {
        const std::lock_guard hold(lock);
        if (list.size() >= msg_queue::max_quque) {
            dropped.fetch_add(1, std::memory_order_relaxed);
            return -1;
        }
        list.push_back(rec);
    }
    filled.notify_one();
    return 0;
}

template <typename List>
bool wait_filled(std::mutex& lock, std::condition_variable& filled, const List& list,
                 std::chrono::steady_clock::duration limit) {
    std::unique_lock hold(lock);
    return filled.wait_for(hold, limit, [&] { return !list.empty(); });
}

template <typename List, typename Record>
Record pop_or(std::mutex& lock, List& list, Record empty) {
    const std::lock_guard hold(lock);
    if (list.empty()) {
        return empty;
    }
    Record rec = std::move(list.front());
    list.pop_front();
    return rec;
}

msg_st empty_msg() {
    msg_st m;
    std::memset(&m, 0, sizeof m);
    m.type = EV_QUEUE_EMPTY;
    return m;
}

dst_msg empty_dst() {
    dst_msg d;
    d.type = EV_QUEUE_EMPTY;
    return d;
}

} // namespace

int msg_queue::org_push(msg_st& msg) {
    return push_bounded(m_org_lock, m_org_filled, m_org_msg, msg, m_org_dropped);
}

msg_st msg_queue::org_pop() {
    return pop_or(m_org_lock, m_org_msg, empty_msg());
}

int msg_queue::dest_push(dst_msg& msg) {
    return push_bounded(m_dest_lock, m_dest_filled, m_dset_msg, msg, m_dest_dropped);
}

dst_msg msg_queue::dest_pop() {
    return pop_or(m_dest_lock, m_dset_msg, empty_dst());
}

size_t msg_queue::org_size() {
    const std::lock_guard hold(m_org_lock);
    return m_org_msg.size();
}

size_t msg_queue::dest_size() {
    const std::lock_guard hold(m_dest_lock);
    return m_dset_msg.size();
}

bool msg_queue::org_wait(std::chrono::steady_clock::duration limit) {
    return wait_filled(m_org_lock, m_org_filled, m_org_msg, limit);
}

bool msg_queue::dest_wait(std::chrono::steady_clock::duration limit) {
    return wait_filled(m_dest_lock, m_dest_filled, m_dset_msg, limit);
}

std::deque<dst_msg> msg_queue::dest_take_all() {
    std::deque<dst_msg> all;
    const std::lock_guard hold(m_dest_lock);
    all.swap(m_dset_msg);
    return all;
}
