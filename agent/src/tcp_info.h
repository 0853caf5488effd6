// The device connection table: one entry per configured device with a socket for its first and
// optional second address, the start-up connects, the rebuilding of a broken socket, and the two
// liveness tests (usable for sending a new frame; alive).
//
// Descriptor values: -2 no socket made (also a slot without an address), -1 making the socket
// failed, above 0 an open socket. A slot's socket is closed only where it is rebuilt, under the
// slot's write lock, and the new socket takes over the old descriptor number (dup3), so a number
// that a receiver or probe copied never comes to name another device's socket or a script's pipe.
// Others that find a connection broken shut it down and leave the close to the rebuild.
#pragma once

#include "lock_guards.h"

#include <netinet/in.h>
#include <pthread.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A connection takes new frames while at most this many bytes it was given wait unacknowledged;
// its send buffer holds that and one whole frame more.
inline constexpr int max_unacked = 64 * 1024;

inline constexpr int sd_none = -2;   // no socket made yet, or no address for this slot
inline constexpr int sd_failed = -1; // making the socket failed

// The two sockets of a device.
enum sd_slot : int { SLOT_A = 0, SLOT_B = 1 };

// One device.
struct multiple_socked {
    multiple_socked();
    ~multiple_socked();
    multiple_socked(const multiple_socked&) = delete;
    multiple_socked& operator=(const multiple_socked&) = delete;

    int sock_fda = sd_none;
    int sock_fdb = sd_none;
    in_addr_t ipA = 0; // network byte order; 0 when the device text names no usable address
    in_addr_t ipB = 0;
    int index = 0;
    pthread_rwlock_t fda_mutex;
    pthread_rwlock_t fdb_mutex;
    sockaddr_in addr_a{};
    sockaddr_in addr_b{};
    // Raised under the slot's write lock each time its socket is replaced: a sender that wrote
    // part of a frame knows whether it still has the same connection.
    uint64_t gen_a = 0;
    uint64_t gen_b = 0;
    // When the slot's current connect was started (CLOCK_MONOTONIC ms), under the write lock.
    int64_t connect_at_a = 0;
    int64_t connect_at_b = 0;

    int& sd(int slot) { return slot == SLOT_A ? sock_fda : sock_fdb; }
    pthread_rwlock_t& lock(int slot) { return slot == SLOT_A ? fda_mutex : fdb_mutex; }
    in_addr_t ip(int slot) const { return slot == SLOT_A ? ipA : ipB; }
    sockaddr_in& addr(int slot) { return slot == SLOT_A ? addr_a : addr_b; }
    uint64_t& generation(int slot) { return slot == SLOT_A ? gen_a : gen_b; }
    int64_t& connect_at(int slot) { return slot == SLOT_A ? connect_at_a : connect_at_b; }
};

// Makes a TCP socket (close-on-exec, keep-alive 60/5/3, SO_SNDBUF max_unacked and one frame,
// non-blocking) into `sd`
// and fills `addr`; on failure logs and leaves -1 in `sd`.
void set_socket(int& sd, sockaddr_in& addr, in_addr_t ip, uint16_t port);
// Keep-alive (60 s idle, 5 s apart, 3 probes), the send buffer and non-blocking mode, each
// failure logged at ERROR with the option's name. False when the socket stays blocking: its
// connect would wait for the TCP time-out, so set_socket gives it up.
bool set_socket_options(int sd);
// Up to five connect calls 50 ms apart, the outcome logged at NOTICE. A connect still in progress
// after the fifth call is left running.
void nonblock_connect_int(int sd, const sockaddr_in& addr);

// The probe outcomes of one pass of the connection watch. Its two checks (newly alive, newly
// broken) ask about every socket milliseconds apart; the probe, which runs a process (ping) or
// sends the device a byte (urgent), runs once per socket per pass, for the socket its slot held
// then: a socket replaced meanwhile is probed afresh. The TCP state is read on every question.
class pass_probes {
public:
    std::optional<bool> find(int sd, uint64_t generation, bool urgent) const;
    void keep(int sd, uint64_t generation, bool urgent, bool alive);

private:
    struct outcome {
        int sd;
        uint64_t generation;
        bool urgent;
        bool alive;
    };
    std::vector<outcome> seen_;
};

// The ping script's output rule: alive unless the output is empty, has no '%' (both logged), or
// the three characters before its first '%' are "100".
bool ping_output_alive(const std::string& output);

class Tcp_Info {
public:
    static Tcp_Info* instance();

    // One entry per device text of the configuration's device list, sockets -2.
    Tcp_Info();
    ~Tcp_Info();
    Tcp_Info(const Tcp_Info&) = delete;
    Tcp_Info& operator=(const Tcp_Info&) = delete;

    // Start-up: makes every socket and connects, after waiting for the network when
    // TCP_INIT_FIRST is "yes".
    void init_sd();
    // Rebuilds the socket whose descriptor is `sd` (above 0) and writes the new value into it;
    // a descriptor that no entry holds changes nothing.
    void init_sd(int& sd);
    // Rebuilds one slot and starts its connect; returns its descriptor afterwards. A slot without
    // an address stays -2; a connect still in its handshake and younger than about 5 seconds is
    // left alone. When no new socket can be made the old one stays (broken) in its place.
    int rebuild_sd(int index, int slot);

    // {first, second}; {-1, -1} with an ERROR line for an index outside the table.
    std::vector<int> get_sd_byindex(int index);
    // First and second of every entry, in order.
    std::vector<int> get_sd_all();
    // The device index that holds `sd` (above 0), else -1.
    int get_index(int sd);
    // The dotted address `sd` belongs to, else "".
    std::string get_ip(int sd);
    size_t size() const { return socket_list.size(); }

    // Usable for a new frame: established with an empty send queue.
    bool checknet_send(int sd);
    // Bytes given to an established connection and not yet acknowledged; -1 when it is not
    // established (or its state cannot be read).
    int unacked(int sd);
    // Alive: established and passing the probe that CHECKNET_PING selects.
    bool checknet_reconnect(int sd);
    // The same, the probe's outcome shared with the other questions of the same pass.
    bool checknet_reconnect(int sd, pass_probes& pass);

    // Holds one slot's read lock: the descriptor is neither closed nor replaced meanwhile.
    class held_sd {
    public:
        held_sd(Tcp_Info& table, int index, int slot);
        held_sd(const held_sd&) = delete;
        held_sd& operator=(const held_sd&) = delete;
        int sd = sd_none;
        uint64_t generation = 0;

    private:
        std::optional<read_guard> hold_; // empty for an index or slot that does not exist
    };

private:
    bool valid_index(int index) const {
        return index >= 0 && static_cast<size_t>(index) < socket_list.size();
    }
    int read_sd(multiple_socked& entry, int slot);
    bool find_sd(int sd, int& index, int& slot);
    // The replacement count of the slot that holds `sd`; false when no slot holds it.
    bool generation_of(int sd, uint64_t& generation);
    bool checknet_reconnect(int sd, pass_probes* pass);
    void make_slot(multiple_socked& entry, int slot, uint16_t port);

    std::vector<multiple_socked> socket_list;

    class garbage_collect {
    public:
        ~garbage_collect();
    };
    static Tcp_Info* p;
    static garbage_collect gc;
};

// Start-up's wait for the network: a connect round on every first-address socket each cycle, up
// to one second for one of them to be established, then 2 s pause; returns those established.
std::vector<int> block_connect(std::vector<multiple_socked>& list);
// One connect call on every first-address socket (descriptor above 0).
void do_connect(std::vector<multiple_socked>& list);
