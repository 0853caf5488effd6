#include "factory.h"

#include "common.h"
#include "msg_queue.h"
#include "msg_switch.h"
#include "tcp_send.h"
#include "vesk_log.h"
#include "workers.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace {

// Only a bound: a record's push wakes the worker at once.
constexpr std::chrono::seconds idle_wait{1};

} // namespace

factory* factory::p = nullptr;
factory::garbage_collect factory::gc;

factory::garbage_collect::~garbage_collect() {
    delete p;
    p = nullptr;
}

factory* factory::instance() {
    static std::once_flag made;
    std::call_once(made, [] { p = new factory(); });
    return p;
}

factory::factory() {
    std::memset(&origin_msg, 0, sizeof origin_msg);
}

void factory::get_msg() {
    msg_queue* queue = msg_queue::instance();
    for (;;) {
        const msg_st msg = queue->org_pop();
        if (msg.type != EV_QUEUE_EMPTY) {
            origin_msg = msg;
            return;
        }
        queue->org_wait(idle_wait);
    }
}

int factory::process_msg() {
    set_process_base_info(process.base_info, origin_msg);
    return judge_and_exe(process, record, origin_msg);
}

void factory::record_msg() {
    if (is_login(origin_msg) == 0) {
        add_link_base_info(record, origin_msg);
    } else if (is_logout(origin_msg) == 0) {
        del_link_base_info(record, origin_msg);
    }
}

void factory::send_msg() {
    dst_msg msg;
    msg.type = 1;
    msg.ret = 0;
    msg.len = static_cast<uint32_t>(process.buf.size());
    msg.sock_index = -1;
    msg.buf = process.buf;
    msg_switch filter;
    if (!filter.parse(process.buf)) {
        return;
    }
    // The line holds outside text: one log line each, whatever its bytes.
    const std::string shown = log_safe(process.buf, log_text::utf8);
    vlog_info("buf=%s\n", shown.c_str());
    vlog_notice("msg=%s\n", shown.c_str());
    msg_queue::instance()->dest_push(msg);
}

int factory::deal_msg() {
    const int made = process_msg();
    if (made != 0) {
        return made; // no line: the session table stays as it is and nothing is sent
    }
    record_msg();
    send_msg();
    return 0;
}

void* run_msg_factory(void*) {
    factory* fac = factory::instance();
    for (;;) {
        fac->get_msg();
        fac->deal_msg();
    }
    return nullptr;
}
