#include "tcp_sender.h"

#include "device_frame.h"
#include "msg_queue.h"
#include "pause.h"
#include "vesk_log.h"
#include "workers.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

constexpr uint8_t empty_marker = 255;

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
            // The partly written head must go out whole; the oldest entry behind it goes.
            q.erase(progress[i].written > 0 ? q.begin() + 1 : q.begin());
        }
        q.push_back(frame);
    }
}

int tcp_sender::write_rest(int index, int slot, const Tcp_Info::held_sd& socket, size_t total) {
    head_progress& p = progress[static_cast<size_t>(index)];
    const size_t done = p.written;
    const ssize_t n =
        ::send(socket.sd, send_buf.data() + done, total - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            return -1;
        }
        vlog_error("send error(%s)\n", std::strerror(errno));
        // The number stays in the table until the rebuild closes it under its write lock; others
        // see a broken connection, never a closed (and perhaps reused) descriptor.
        ::shutdown(socket.sd, SHUT_RDWR);
        p = head_progress{};
        return -1;
    }
    if (static_cast<size_t>(n) == total - done) {
        p = head_progress{};
        return 0;
    }
    if (n > 0) {
        p = head_progress{done + static_cast<size_t>(n), slot, socket.generation};
    }
    return -1;
}

int tcp_sender::send_msg_to(int index) {
    vlog_debug("start send_msg_to\n");
    auto& q = backlogs[static_cast<size_t>(index)];
    if (q.empty()) {
        return -1;
    }
    const send_info& frame = q.front();
    const size_t total = device_frame::encode_into(send_buf.data(), send_buf.size(), frame.type,
                                                   ntohs(frame.ret), frame.msg_buf);
    if (total == 0) {
        return -1;
    }
    head_progress& p = progress[static_cast<size_t>(index)];
    if (p.written > 0) {
        Tcp_Info::held_sd socket(table, index, p.slot);
        if (socket.sd > 0 && socket.generation == p.generation) {
            // The rest follows on the same connection, once it has taken what went before.
            return table.checknet_send(socket.sd) ? write_rest(index, p.slot, socket, total) : -1;
        }
        p = head_progress{}; // that connection is gone: the frame starts again whole
    }
    for (int slot : {SLOT_A, SLOT_B}) {
        Tcp_Info::held_sd socket(table, index, slot);
        if (table.checknet_send(socket.sd)) {
            return write_rest(index, slot, socket, total);
        }
    }
    return -1;
}

void tcp_sender::pass() {
    const Send_Result result = get_msg();
    save_send_info(result.buf, result);
    for (size_t i = 0; i < backlogs.size(); ++i) {
        if (!backlogs[i].empty() && send_msg_to(static_cast<int>(i)) == 0) {
            backlogs[i].pop_front();
        }
    }
}

void* run_tcp_send(void*) {
    vlog_debug("start run_tcp_send\n");
    tcp_sender sender(*Tcp_Info::instance());
    for (;;) {
        pause_ms(5);
        sender.pass();
    }
    return nullptr;
}
