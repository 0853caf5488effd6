#include "service_agent.h"

#include "common.h"
#include "device_frame.h"
#include "excutor.h"
#include "pause.h"
#include "repeat_limiter.h"
#include "tcp_info.h"
#include "vesk_log.h"
#include "workers.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

// Starts a detached thread; false when it could not be made.
bool start_detached(void* (*fn)(void*), intptr_t arg) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        return false;
    }
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, fn, reinterpret_cast<void*>(arg));
    pthread_attr_destroy(&attr);
    return rc == 0;
}

// The slot of a device that holds `sd`, or -1.
int slot_of(Tcp_Info& table, int index, int sd) {
    const std::vector<int> sds = table.get_sd_byindex(index);
    if (sds.size() == 2 && sds[SLOT_A] == sd) {
        return SLOT_A;
    }
    if (sds.size() == 2 && sds[SLOT_B] == sd) {
        return SLOT_B;
    }
    return -1;
}

} // namespace

// ---- reassembly ----

void command_reassembler::skip_to_head(size_t from) {
    const size_t at = pending_.find(static_cast<char>(device_frame::head), from);
    const size_t skipped = at == std::string::npos ? pending_.size() : at;
    if (skipped > 0) {
        vlog_error_limited("skipped %zu bytes that start no command frame\n", skipped);
    }
    pending_.erase(0, skipped);
}

std::vector<std::string> command_reassembler::take(int64_t now_ms) {
    std::vector<std::string> frames;
    for (;;) {
        skip_to_head(0);
        if (pending_.size() < device_frame::payload_at) {
            break;
        }
        const uint64_t total = uint64_t{device_frame::read_u32(pending_, device_frame::length_at)} +
                               device_frame::overhead;
        if (total > max_frame) {
            skip_to_head(1);
            continue;
        }
        if (pending_.size() < total) {
            break;
        }
        frames.push_back(pending_.substr(0, total));
        pending_.erase(0, total);
        partial_since_ = now_ms;
    }
    return frames;
}

std::vector<std::string> command_reassembler::feed(std::string_view bytes, int64_t now_ms) {
    if (pending_.empty()) {
        partial_since_ = now_ms;
    }
    pending_.append(bytes);
    return take(now_ms);
}

std::vector<std::string> command_reassembler::expire(int64_t now_ms) {
    if (pending_.empty() || now_ms - partial_since_ < stale_ms) {
        return {};
    }
    vlog_error_limited("dropped an incomplete command frame of %zu bytes\n", pending_.size());
    partial_since_ = now_ms;
    skip_to_head(1);
    return take(now_ms);
}

// ---- the received-command list ----

recv_result* recv_result::inst = nullptr;

recv_result* recv_result::instance() {
    static std::once_flag made;
    std::call_once(made, [] { inst = new recv_result(); });
    return inst;
}

void recv_result::fill_list(const recv_content& block) {
    {
        const std::lock_guard lock(rcv_lock);
        std::deque<recv_content>& waiting = rcv_list[block.index];
        if (waiting.size() < max_per_device) {
            if (waiting.empty()) {
                turns.push_back(block.index);
            }
            waiting.push_back(block);
            return;
        }
    }
    vlog_error_limited("device(%s) has %zu commands waiting, command dropped\n", block.ip.c_str(),
                       max_per_device);
}

recv_content recv_result::get_list() {
    recv_content block;
    const std::lock_guard lock(rcv_lock);
    if (turns.empty()) {
        return block;
    }
    const int index = turns.front();
    turns.pop_front();
    std::deque<recv_content>& waiting = rcv_list[index];
    block = std::move(waiting.front());
    waiting.pop_front();
    if (!waiting.empty()) {
        turns.push_back(index); // its next block waits behind the other devices' turns
    }
    return block;
}

size_t recv_result::size() {
    const std::lock_guard lock(rcv_lock);
    size_t n = 0;
    for (const auto& [index, waiting] : rcv_list) {
        n += waiting.size();
    }
    return n;
}

bool check_index(int value, const std::vector<int>& list) {
    return std::find(list.begin(), list.end(), value) == list.end();
}

bool different_change(const std::vector<int>& now, const std::vector<int>& record) {
    return std::any_of(now.begin(), now.end(), [&](int v) { return check_index(v, record); });
}

std::vector<int> check_list_change(std::vector<int>& record, const std::vector<int>& now,
                                   std::mutex& lock) {
    std::vector<int> added;
    std::lock_guard<std::mutex> hold(lock);
    if (!different_change(now, record)) {
        return added;
    }
    for (int v : now) {
        if (check_index(v, record)) {
            record.push_back(v);
            added.push_back(v);
        }
    }
    return added;
}

void recv_result::check_connect_change() {
    pass_probes pass;
    check_connect_change(pass);
}

void recv_result::check_disconnect_change() {
    pass_probes pass;
    check_disconnect_change(pass);
}

void recv_result::check_connect_change(pass_probes& pass) {
    Tcp_Info* table = Tcp_Info::instance();
    std::vector<int> alive;
    for (int sd : table->get_sd_all()) {
        if (sd >= 0 && table->checknet_reconnect(sd, pass)) {
            alive.push_back(sd);
        }
    }
    add_connected = check_list_change(first_connected, alive, mu_lock);
    if (!add_connected.empty()) {
        vlog_info("new device connect\n");
    }
}

void recv_result::check_disconnect_change(pass_probes& pass) {
    Tcp_Info* table = Tcp_Info::instance();
    std::vector<int> broken;
    for (int sd : table->get_sd_all()) {
        if (sd < 0) {
            continue;
        }
        const int index = table->get_index(sd);
        if (index < 0) {
            continue; // replaced meanwhile
        }
        if (!table->checknet_reconnect(sd, pass) && check_index(index, broken)) {
            broken.push_back(index);
        }
    }
    add_disconnected = check_list_change(first_disconnected, broken, disconnect_lock);
    if (!add_disconnected.empty()) {
        vlog_info("new device broken\n");
    }
}

void recv_result::reset_first_connect(int sd) {
    std::lock_guard<std::mutex> hold(mu_lock);
    std::erase(first_connected, sd);
}

void recv_result::reset_first_disconnect(int& index) {
    std::lock_guard<std::mutex> hold(disconnect_lock);
    std::erase(first_disconnected, index);
}

// ---- receivers ----

namespace {

void queue_frames(const std::vector<std::string>& frames, const std::string& ip, int index) {
    for (const auto& f : frames) {
        recv_result::instance()->fill_list(recv_content{ip, f, index, get_usec()});
    }
}

// One receive under the slot's read lock, so the socket is not replaced in the middle of it.
// -2 when the socket is no longer the one this receiver started with.
ssize_t receive_once(Tcp_Info& table, int index, int slot, uint64_t generation, int sd, char* buf,
                     size_t size) {
    Tcp_Info::held_sd held(table, index, slot);
    if (held.sd != sd || held.generation != generation) {
        return -2;
    }
    return ::recv(sd, buf, size, MSG_DONTWAIT);
}

} // namespace

void* recv_buf(void* arg) {
    const int sd = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    vlog_debug("start recv_buf\n");
    Tcp_Info& table = *Tcp_Info::instance();
    const int index = table.get_index(sd);
    const std::string ip = table.get_ip(sd);
    const int slot = index < 0 ? -1 : slot_of(table, index, sd);
    uint64_t generation = 0;
    if (slot >= 0) {
        generation = Tcp_Info::held_sd(table, index, slot).generation;
    }
    std::vector<char> buf(command_reassembler::max_frame);
    command_reassembler frames;
    while (slot >= 0) {
        pause_ms(500);
        const ssize_t n = receive_once(table, index, slot, generation, sd, buf.data(), buf.size());
        if (n > 0) {
            const std::string bytes(buf.data(), static_cast<size_t>(n));
            // Unchecked bytes: a zero byte or a line end in them must not cut or forge a line.
            const std::string shown = log_safe(bytes);
            vlog_info("ip(%s) recv msg success,recv_buf:%s\n", ip.c_str(), shown.c_str());
            vlog_notice("Successfully received the command(%s) issued by the device(%s).\n",
                        shown.c_str(), ip.c_str());
            queue_frames(frames.feed(bytes, now_ms()), ip, index);
        } else if (n == -1 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            queue_frames(frames.expire(now_ms()), ip, index);
        } else {
            break; // closed, failed, or replaced: the watch gives the new socket a receiver
        }
    }
    recv_result::instance()->reset_first_connect(sd);
    return nullptr;
}

void do_recv(const std::vector<int>& sds) {
    for (int sd : sds) {
        if (sd <= 0) {
            continue;
        }
        if (!start_detached(recv_buf, sd)) {
            vlog_error("start recv_buf thread error(%s)\n", std::strerror(errno));
            recv_result::instance()->reset_first_connect(sd);
        }
    }
}

// ---- reconnectors ----

void* reconnecting(void* arg) {
    int index = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    if (index < 0) {
        return nullptr;
    }
    vlog_info("device (%d) is reconnecting!!!\n", index);
    Tcp_Info& table = *Tcp_Info::instance();
    for (;;) {
        pause_ms(50);
        const std::vector<int> sds = table.get_sd_byindex(index);
        int first = sds[SLOT_A];
        int second = sds[SLOT_B];
        bool first_alive = table.checknet_reconnect(first);
        if (!first_alive) {
            first = table.rebuild_sd(index, SLOT_A);
            first_alive = table.checknet_reconnect(first);
        }
        bool second_alive = second < 0;
        if (second > 0) {
            second_alive = table.checknet_reconnect(second);
            if (!second_alive) {
                second = table.rebuild_sd(index, SLOT_B);
                second_alive = table.checknet_reconnect(second);
            }
        }
        if (first_alive && second_alive) {
            break;
        }
    }
    recv_result::instance()->reset_first_disconnect(index);
    vlog_info("device (%d) is reconnected!!!\n", index);
    return nullptr;
}

void do_reconnecting(const std::vector<int>& indexes) {
    for (int index : indexes) {
        if (!start_detached(reconnecting, index)) {
            vlog_error("start reconnecting thread error(%s)\n", std::strerror(errno));
            int i = index;
            recv_result::instance()->reset_first_disconnect(i);
        }
    }
}

// ---- the worker ----

void service_pass(recv_result& results) {
    vesk_log::flush_due_repeats(); // every pass: summaries of refusals gone quiet go out
    pass_probes probes;
    results.check_connect_change(probes);
    results.check_disconnect_change(probes);
    if (!results.add_connected.empty()) {
        do_recv(results.add_connected);
    }
    if (!results.add_disconnected.empty()) {
        do_reconnecting(results.add_disconnected);
    }
    const recv_content block = results.get_list();
    if (block.buf.empty()) {
        return;
    }
    vlog_info("start parse ip(%s) command\n", block.ip.c_str());
    excutor* exec = excutor::instance();
    if (!exec->analysis(block.buf, block.index, block.arrived)) {
        vlog_error_limited("ip(%s) analysis error\n", block.ip.c_str());
        return;
    }
    exec->do_execute();
    exec->send_results();
    vlog_info("finish exc ip(%s) command\n", block.ip.c_str());
    vlog_notice("Complete device(%s) command successful!!!\n", block.ip.c_str());
}

void* run_service_agent(void*) {
    vlog_info("start run_service_agent\n");
    excutor::instance();
    recv_result& results = *recv_result::instance();
    for (;;) {
        pause_ms(500);
        service_pass(results);
    }
    return nullptr;
}
