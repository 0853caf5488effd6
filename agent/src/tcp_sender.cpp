#include "tcp_sender.h"

#include "device_frame.h"
#include "msg_queue.h"
#include "pause.h"
#include "vesk_log.h"
#include "workers.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <ctime>

namespace {

constexpr uint8_t empty_marker = 255;
constexpr std::chrono::milliseconds retry_pause{5};
// Only a bound: a record's push wakes the worker at once.
constexpr std::chrono::seconds idle_wait{1};

} // namespace

send_info fill_send_info_st(const dst_msg& msg) {
    vlog_debug("start fill_send_info_st\n");
    send_info info;
    info.type = msg.type;
    info.ret = htons(msg.ret);
    info.msg_buf = msg.buf.substr(0, std::min<size_t>(msg.len, msg.buf.size()));
    info.len = htonl(static_cast<uint32_t>(info.msg_buf.size()));
    info.check = device_frame::sum(info.msg_buf);
    vlog_debug("end fill_send_info_st\n");
    return info;
}

Send_Result get_msg() {
    vlog_debug("start get_msg\n");
    Send_Result result;
    dst_msg msg = msg_queue::instance()->dest_pop();
    if (msg.type == empty_marker) {
        result.buf.type = empty_marker;
    } else {
        result.buf = fill_send_info_st(msg);
        result.index = msg.sock_index;
    }
    vlog_debug("end get_msg\n");
    return result;
}

tcp_sender::tcp_sender(Tcp_Info& t) : table(t), backlogs(t.size()), progress(t.size()) {}

void tcp_sender::save_send_info(const send_info& frame, const Send_Result& result) {
    if (frame.type == empty_marker) {
        return;
    }
    if (frame.msg_buf.size() > device_frame::max_payload) {
        vlog_error("send msg too long(%zu bytes, at most %zu), dropped\n", frame.msg_buf.size(),
                   device_frame::max_payload);
        return;
    }
    if (result.index >= 0) {
        if (static_cast<size_t>(result.index) >= backlogs.size()) {
            return;
        }
        auto& q = backlogs[static_cast<size_t>(result.index)];
        const bool head_partial = progress[static_cast<size_t>(result.index)].written > 0;
        q.insert(head_partial ? q.begin() + 1 : q.begin(), frame);
        return;
    }
    if (result.index != -1) {
        return;
    }
    for (size_t i = 0; i < backlogs.size(); ++i) {
        auto& q = backlogs[i];
        if (q.size() >= max_backlog) {
            ++backlog_dropped_;
            // The partly written head must go out whole; the oldest entry behind it goes.
            q.erase(progress[i].written > 0 ? q.begin() + 1 : q.begin());
        }
        q.push_back(frame);
    }
}

size_t tcp_sender::room(int sd) {
    const int queued = table.unacked(sd);
    return queued < 0 || queued >= max_unacked ? 0 : static_cast<size_t>(max_unacked - queued);
}

// Lays out the head frames that fit in `room` (the rest of a partly written head frame at least)
// and sends them at once; what the connection took in full leaves the backlog, and a frame it
// took in part stays at the head with its progress on this connection.
size_t tcp_sender::write_batch(int index, int slot, const Tcp_Info::held_sd& socket, size_t room) {
    auto& q = backlogs[static_cast<size_t>(index)];
    head_progress& p = progress[static_cast<size_t>(index)];
    batch.clear();
    std::vector<size_t> ends; // where each frame of the batch ends
    for (const send_info& frame : q) {
        const size_t at = batch.size();
        const size_t size = device_frame::overhead + frame.msg_buf.size();
        if (!ends.empty() && at + size - p.written > room) {
            break;
        }
        batch.resize(at + size);
        if (device_frame::encode_into(batch.data() + at, size, frame.type, ntohs(frame.ret),
                                      frame.msg_buf) != size) {
            batch.resize(at);
            break;
        }
        ends.push_back(batch.size());
    }
    if (ends.empty()) {
        return 0;
    }
    const ssize_t n = ::send(socket.sd, batch.data() + p.written, batch.size() - p.written,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            vlog_error("send error(%s)\n", std::strerror(errno));
            // The number stays in the table until the rebuild closes it under its write lock;
            // others see a broken connection, never a closed (and perhaps reused) descriptor.
            ::shutdown(socket.sd, SHUT_RDWR);
            p = head_progress{};
        }
        return 0;
    }
    const size_t taken = p.written + static_cast<size_t>(n);
    size_t whole = 0;
    size_t start = 0;
    while (whole < ends.size() && ends[whole] <= taken) {
        start = ends[whole];
        ++whole;
    }
    q.erase(q.begin(), q.begin() + static_cast<long>(whole));
    p = taken > start ? head_progress{taken - start, slot, socket.generation} : head_progress{};
    return whole;
}

size_t tcp_sender::send_msg_to(int index) {
    vlog_debug("start send_msg_to\n");
    if (backlogs[static_cast<size_t>(index)].empty()) {
        return 0;
    }
    head_progress& p = progress[static_cast<size_t>(index)];
    if (p.written > 0) {
        Tcp_Info::held_sd socket(table, index, p.slot);
        if (socket.sd > 0 && socket.generation == p.generation) {
            // The rest follows on the same connection, once it has room for more.
            const size_t free = room(socket.sd);
            return free > 0 ? write_batch(index, p.slot, socket, free) : 0;
        }
        p = head_progress{}; // that connection is gone: the frame starts again whole
    }
    for (int slot : {SLOT_A, SLOT_B}) {
        Tcp_Info::held_sd socket(table, index, slot);
        const size_t free = socket.sd > 0 ? room(socket.sd) : 0;
        if (free > 0) {
            return write_batch(index, slot, socket, free);
        }
    }
    return 0;
}

bool tcp_sender::waiting() const {
    return std::any_of(backlogs.begin(), backlogs.end(), [](const auto& q) { return !q.empty(); });
}

void tcp_sender::report_drops() {
    const msg_queue* queue = msg_queue::instance();
    const auto growth = drops_.due({queue->org_dropped(), queue->dest_dropped(), backlog_dropped_});
    if (growth) {
        vlog_error("records dropped since the last report: %" PRIu64 " origin list full, %" PRIu64
                   " destination list full, %" PRIu64 " device backlog full\n",
                   (*growth)[0], (*growth)[1], (*growth)[2]);
    }
}

void tcp_sender::pass() {
    for (const dst_msg& msg : msg_queue::instance()->dest_take_all()) {
        Send_Result result;
        result.buf = fill_send_info_st(msg);
        result.index = msg.sock_index;
        save_send_info(result.buf, result);
    }
    for (size_t i = 0; i < backlogs.size(); ++i) {
        send_msg_to(static_cast<int>(i));
    }
    report_drops();
}

void* run_tcp_send(void*) {
    vlog_debug("start run_tcp_send\n");
    tcp_sender sender(*Tcp_Info::instance());
    msg_queue* queue = msg_queue::instance();
    for (;;) {
        sender.pass();
        // A record's push wakes the worker at once; frames that wait for a device are tried
        // again after the pass interval.
        queue->dest_wait(sender.waiting() ? retry_pause : idle_wait);
    }
    return nullptr;
}
