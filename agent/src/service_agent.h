// Command intake and the connection watch (SERVICE_AGENT): receivers put the command frames that
// arrive on the device connections on the received-command list; every 500 ms the worker gives
// newly alive sockets a receiver and newly broken devices a reconnector, and handles one command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <pthread.h>
#include <string>
#include <string_view>
#include <vector>

class pass_probes;

// One received command frame.
struct recv_content {
    std::string ip;      // the dotted address of the device address it came from
    std::string buf;     // the frame's bytes, zero bytes included
    int index = -1;      // the device index; -1 in the empty block that stands for none
    int64_t arrived = 0; // seconds since the epoch when its last byte arrived
};

// Takes the frames out of the byte stream of one connection: a receive may hold several
// frames, or part of one. Bytes before a head byte are skipped; a head whose length field
// cannot describe a command frame is skipped as well; a partial frame that stays incomplete
// for stale_ms is given up and the stream searched again from its next head byte.
class command_reassembler {
public:
    static constexpr size_t max_frame = 30720; // what the receiver takes in one receive
    static constexpr int64_t stale_ms = 2000;

    // Appends received bytes; returns the frames now complete, in order.
    std::vector<std::string> feed(std::string_view bytes, int64_t now_ms);
    // Gives up a partial frame older than stale_ms; returns the frames found behind it.
    std::vector<std::string> expire(int64_t now_ms);
    size_t pending() const { return pending_.size(); }

private:
    std::vector<std::string> take(int64_t now_ms);
    void skip_to_head(size_t from);

    std::string pending_;
    int64_t partial_since_ = 0;
};

class recv_result {
public:
    // Blocks waiting per device: bytes from a device are not signed before they are checked,
    // so they must not grow the list without limit.
    static constexpr size_t max_per_device = 64;

    // Made on first use; lives as long as the process (detached receivers use it to the end).
    static recv_result* instance();

    recv_result() = default;
    recv_result(const recv_result&) = delete;
    recv_result& operator=(const recv_result&) = delete;

    // Appends a copy; a block beyond the device's limit is dropped (logged at ERROR).
    void fill_list(const recv_content& block);
    // The next block, or an empty one with index -1. The devices with blocks waiting take turns,
    // in the order they first had one waiting, and each device's blocks come in arrival order:
    // a device that sends many delays each other device by at most one turn.
    recv_content get_list();
    size_t size();

    // The change records: descriptors found newly alive, device indexes found newly broken.
    // The two checks of one pass share its probes (each socket probed once per pass).
    void check_connect_change();
    void check_disconnect_change();
    void check_connect_change(pass_probes& pass);
    void check_disconnect_change(pass_probes& pass);
    void reset_first_connect(int sd);
    void reset_first_disconnect(int& index);

    std::vector<int> add_connected;
    std::vector<int> add_disconnected;

private:
    static recv_result* inst;
    std::mutex rcv_lock;
    std::map<int, std::deque<recv_content>> rcv_list; // blocks waiting, by device index
    std::deque<int> turns; // the devices with blocks waiting, the next to be served first

    std::mutex mu_lock;
    std::vector<int> first_connected;
    std::mutex disconnect_lock;
    std::vector<int> first_disconnected;
};

// The entries of `now` that `record` lacks, appended to `record` under `lock`, in order.
std::vector<int> check_list_change(std::vector<int>& record, const std::vector<int>& now,
                                   std::mutex& lock);
// True when `now` holds an entry that `record` lacks.
bool different_change(const std::vector<int>& now, const std::vector<int>& record);
// True when `value` is not in `list`.
bool check_index(int value, const std::vector<int>& list);

// Threads: one receiver per descriptor above 0, one reconnector per device index.
void do_recv(const std::vector<int>& sds);
void do_reconnecting(const std::vector<int>& indexes);
void* recv_buf(void* sd);
void* reconnecting(void* index);

// One pass of the worker after its pause: the two checks, the new threads, at most one command.
void service_pass(recv_result& results);
