#include "msg_queue.h"

#include "lock_guards.h"

#include <cstring>
#include <type_traits>

msg_queue* msg_queue::m_inst = nullptr;

msg_queue::msg_queue() {
    pthread_mutex_init(&m_org_lock, nullptr);
    pthread_mutex_init(&m_dest_lock, nullptr);
}

msg_queue* msg_queue::instance() {
    if (m_inst == nullptr)
        m_inst = new msg_queue();
    return m_inst;
}

namespace {

template <typename List, typename Record>
int push_bounded(pthread_mutex_t& lock, List& list, const Record& rec) {
    mutex_guard hold(lock);
    if (!hold.locked || list.size() >= msg_queue::max_quque)
        return -1;
    list.push_back(rec);
    return 0;
}

template <typename List, typename Record>
Record pop_or(pthread_mutex_t& lock, List& list, Record empty) {
    mutex_guard hold(lock);
    if (!hold.locked || list.empty())
        return empty;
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
    return push_bounded(m_org_lock, m_org_msg, msg);
}

msg_st msg_queue::org_pop() {
    return pop_or(m_org_lock, m_org_msg, empty_msg());
}

int msg_queue::dest_push(dst_msg& msg) {
    return push_bounded(m_dest_lock, m_dset_msg, msg);
}

dst_msg msg_queue::dest_pop() {
    return pop_or(m_dest_lock, m_dset_msg, empty_dst());
}

size_t msg_queue::org_size() {
    mutex_guard hold(m_org_lock);
    return m_org_msg.size();
}

size_t msg_queue::dest_size() {
    mutex_guard hold(m_dest_lock);
    return m_dset_msg.size();
}
