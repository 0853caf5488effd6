#include "tcp_info.h"

#include "command_runner.h"
#include "common.h"
#include "device_frame.h"
#include "global_cfg.h"
#include "pause.h"
#include "script_bounds.h"
#include "vesk_log.h"
#include "vesk_paths.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

Tcp_Info* Tcp_Info::p = nullptr;
Tcp_Info::garbage_collect Tcp_Info::gc;

namespace {

constexpr int send_buffer_size = max_unacked + static_cast<int>(device_frame::send_buffer);
constexpr int connect_tries = 5;
constexpr int connect_pause_ms = 50;
// A handshake younger than this is left to finish rather than torn down by a rebuild.
constexpr int64_t handshake_grace_ms = 5000;

// 0.0.0.0 would reach the local host and 255.255.255.255 is what an unparsable text gives.
bool usable_address(in_addr_t ip) {
    return ip != 0 && ip != INADDR_NONE;
}

// Sockets must never get 0, 1 or 2: those count as no socket in places, and a script started
// with a closed standard stream would write into a device connection.
void keep_stdio_open() {
    for (;;) {
        const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        if (fd > 2) {
            ::close(fd);
            return;
        }
        // A standard stream must survive exec for the children that use it.
        if (::fcntl(fd, F_SETFD, 0) != 0) {
            vlog_error("fcntl F_SETFD error(%s)\n", std::strerror(errno));
        }
    }
}

// The TCP state, or -1 when it cannot be read (logged).
int tcp_state(int sd) {
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(sd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) {
        vlog_error("getsockopt err, errstr:%s\n", std::strerror(errno));
        return -1;
    }
    return info.tcpi_state;
}

// Bytes in the send queue not yet acknowledged, or -1.
int send_queue(int sd) {
    int pending = 0;
    return ::ioctl(sd, SIOCOUTQ, &pending) == 0 ? pending : -1;
}

// The urgent-byte probe: the byte "a" and then up to `times` 10 ms waits for an empty queue.
bool urgent_probe(int sd, uint32_t times) {
    auto queue_urgent = [sd]() -> int { // 1 queued, 0 would block, -1 failed
        if (::send(sd, "a", 1, MSG_OOB | MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
            return 1;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
    };
    int queued = queue_urgent();
    for (uint32_t i = 0; i < times && queued >= 0; ++i) {
        pause_ms(10);
        if (queued == 0) {
            queued = queue_urgent();
            continue;
        }
        if (send_queue(sd) == 0) {
            return true;
        }
    }
    return false;
}

struct probe_settings {
    std::string checknet_ping;
    uint32_t oob_times = 20;
};

probe_settings copy_probe_settings() {
    return global_cfg::Instance()->read([](const cfg_st& c) {
        return probe_settings{c.checknet_ping, c.oob_timeout_times};
    });
}

uint16_t copy_port() {
    return global_cfg::Instance()->read([](const cfg_st& c) { return c.device_port(); });
}

} // namespace

multiple_socked::multiple_socked() {
    pthread_rwlock_init(&fda_mutex, nullptr);
    pthread_rwlock_init(&fdb_mutex, nullptr);
}

multiple_socked::~multiple_socked() {
    pthread_rwlock_destroy(&fda_mutex);
    pthread_rwlock_destroy(&fdb_mutex);
}

namespace {

bool set_int_option(int sd, int level, int name, const char* option, int value) {
    if (::setsockopt(sd, level, name, &value, sizeof value) == 0) {
        return true;
    }
    vlog_error("setsockopt %s error(%s)\n", option, std::strerror(errno));
    return false;
}

} // namespace

bool set_socket_options(int sd) {
    set_int_option(sd, SOL_SOCKET, SO_KEEPALIVE, "SO_KEEPALIVE", 1);
    set_int_option(sd, IPPROTO_TCP, TCP_KEEPIDLE, "TCP_KEEPIDLE", 60);
    set_int_option(sd, IPPROTO_TCP, TCP_KEEPINTVL, "TCP_KEEPINTVL", 5);
    set_int_option(sd, IPPROTO_TCP, TCP_KEEPCNT, "TCP_KEEPCNT", 3);
    set_int_option(sd, SOL_SOCKET, SO_SNDBUF, "SO_SNDBUF", send_buffer_size);
    // An event line goes out when it is written, not after the device's delayed acknowledgement
    // of the one before (Nagle's wait, up to 40 ms); the sender writes whole frames together.
    set_int_option(sd, IPPROTO_TCP, TCP_NODELAY, "TCP_NODELAY", 1);
    const int flags = ::fcntl(sd, F_GETFL);
    if (flags < 0 || ::fcntl(sd, F_SETFL, flags | O_NONBLOCK) != 0) {
        vlog_error("fcntl O_NONBLOCK error(%s)\n", std::strerror(errno));
        return false;
    }
    return true;
}

void set_socket(int& sd, sockaddr_in& addr, in_addr_t ip, uint16_t port) {
    sd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sd < 0) {
        vlog_error("socket err!! device ip(%s) errstr:%s\n", ipv4_text(ip).c_str(),
                   std::strerror(errno));
        sd = sd_failed;
        return;
    }
    if (!set_socket_options(sd)) {
        ::close(sd);
        sd = sd_failed;
        return;
    }
    addr = sockaddr_in{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = ip;
}

void nonblock_connect_int(int sd, const sockaddr_in& addr) {
    if (sd <= 0) {
        vlog_error("sd invalid!!!\n");
        return;
    }
    bool connected = false;
    for (int i = 0; i < connect_tries && !connected; ++i) {
        connected = ::connect(sd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 ||
                    errno == EISCONN;
        if (!connected) {
            pause_ms(connect_pause_ms);
        }
    }
    const std::string ip = ipv4_text(addr.sin_addr.s_addr);
    if (connected) {
        vlog_notice("connect the host which ip is (%s) successful!\n", ip.c_str());
    } else {
        vlog_notice("connect the host which ip is (%s) failed!\tPlease check if the device is "
                    "turned on!!!\n",
                    ip.c_str());
    }
}

bool ping_output_alive(const std::string& output) {
    const size_t percent = output.find('%');
    if (output.empty() || percent == std::string::npos) {
        vlog_error("ping error,the result is %s!\n", output.c_str());
        return false;
    }
    return !(percent >= 3 && output.compare(percent - 3, 3, "100") == 0);
}

void do_connect(std::vector<multiple_socked>& list) {
    for (auto& entry : list) {
        if (entry.sock_fda > 0) {
            ::connect(entry.sock_fda, reinterpret_cast<const sockaddr*>(&entry.addr_a),
                      sizeof entry.addr_a);
        }
    }
}

namespace {

// The first-address sockets established now.
std::vector<int> established_first(std::vector<multiple_socked>& list) {
    std::vector<int> up;
    for (auto& entry : list) {
        int err = 0;
        socklen_t len = sizeof err;
        tcp_info info{};
        socklen_t info_len = sizeof info;
        if (entry.sock_fda > 0 &&
            ::getsockopt(entry.sock_fda, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0 &&
            ::getsockopt(entry.sock_fda, IPPROTO_TCP, TCP_INFO, &info, &info_len) == 0 &&
            info.tcpi_state == TCP_ESTABLISHED) {
            up.push_back(entry.sock_fda);
        }
    }
    return up;
}

// Up to one second for a first-address socket to be established.
bool wait_established(std::vector<multiple_socked>& list) {
    std::vector<pollfd> watched;
    for (auto& entry : list) {
        if (entry.sock_fda > 0) {
            watched.push_back({entry.sock_fda, POLLOUT, 0});
        }
    }
    const int64_t deadline = now_ms() + 1000;
    while (!watched.empty()) {
        const int64_t left = deadline - now_ms();
        if (left <= 0) {
            return false;
        }
        const int n = ::poll(watched.data(), watched.size(), static_cast<int>(left));
        if (n < 0 && errno != EINTR) {
            return false;
        }
        if (n <= 0) {
            continue;
        }
        if (!established_first(list).empty()) {
            return true;
        }
        // Failed attempts report writable at once: watch only the others for the rest.
        std::erase_if(watched, [](const pollfd& p) { return p.revents != 0; });
    }
    return false;
}

} // namespace

std::vector<int> block_connect(std::vector<multiple_socked>& list) {
    bool any = false;
    for (auto& entry : list) {
        any = any || entry.sock_fda > 0;
    }
    if (!any) {
        return {};
    }
    for (;;) {
        do_connect(list);
        if (wait_established(list)) {
            break;
        }
        pause_ms(2000);
    }
    vlog_info("connect network success!!!\n");
    return established_first(list);
}

Tcp_Info* Tcp_Info::instance() {
    static std::once_flag made;
    std::call_once(made, [] { p = new Tcp_Info(); });
    return p;
}

Tcp_Info::garbage_collect::~garbage_collect() {
    delete Tcp_Info::p;
    Tcp_Info::p = nullptr;
}

// pare_socket: the number of devices is taken once; a reload does not change the table.
Tcp_Info::Tcp_Info()
    : socket_list(global_cfg::Instance()->read(
          [](const cfg_st& c) { return c.mser_ip.device_num.size(); })) {
    keep_stdio_open();
}

Tcp_Info::~Tcp_Info() {
    for (auto& entry : socket_list) {
        for (int slot : {SLOT_A, SLOT_B}) {
            if (entry.sd(slot) > 0) {
                ::close(entry.sd(slot));
            }
        }
    }
}

void Tcp_Info::make_slot(multiple_socked& entry, int slot, uint16_t port) {
    if (!usable_address(entry.ip(slot))) {
        return;
    }
    int sd = sd_none;
    set_socket(sd, entry.addr(slot), entry.ip(slot), port);
    const write_guard hold(entry.lock(slot));
    entry.sd(slot) = sd;
    ++entry.generation(slot);
    entry.connect_at(slot) = now_ms();
}

void Tcp_Info::init_sd() {
    struct start_settings {
        uint16_t port;
        std::string tcp_init_first;
        std::vector<ser_ip> devices;
    };
    const auto s = global_cfg::Instance()->read([](const cfg_st& c) {
        return start_settings{c.device_port(), c.tcp_init_first, c.mser_ip.s_ip};
    });
    const size_t n = std::min(s.devices.size(), socket_list.size());
    for (size_t i = 0; i < n; ++i) {
        auto& entry = socket_list[i];
        entry.index = static_cast<int>(i);
        entry.ipA = usable_address(s.devices[i].ipA) ? s.devices[i].ipA : 0;
        entry.ipB = usable_address(s.devices[i].ipB) ? s.devices[i].ipB : 0;
    }
    if (s.tcp_init_first == "yes") {
        for (size_t i = 0; i < n; ++i) {
            make_slot(socket_list[i], SLOT_A, s.port);
            make_slot(socket_list[i], SLOT_B, s.port);
        }
        const std::vector<int> answered = block_connect(socket_list);
        for (auto& entry : socket_list) {
            const bool up =
                std::find(answered.begin(), answered.end(), entry.sock_fda) != answered.end();
            if (up && entry.sock_fdb > 0) {
                entry.connect_at_b = now_ms();
                nonblock_connect_int(entry.sock_fdb, entry.addr_b);
            }
        }
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        auto& entry = socket_list[i];
        for (int slot : {SLOT_A, SLOT_B}) {
            if (!usable_address(entry.ip(slot))) {
                continue;
            }
            make_slot(entry, slot, s.port);
            nonblock_connect_int(entry.sd(slot), entry.addr(slot)); // -1: "sd invalid!!!"
        }
    }
}

bool Tcp_Info::find_sd(int sd, int& index, int& slot) {
    if (sd <= 0) {
        return false;
    }
    for (size_t i = 0; i < socket_list.size(); ++i) {
        for (int s : {SLOT_A, SLOT_B}) {
            if (read_sd(socket_list[i], s) == sd) {
                index = static_cast<int>(i);
                slot = s;
                return true;
            }
        }
    }
    return false;
}

void Tcp_Info::init_sd(int& sd) {
    int index = -1, slot = SLOT_A;
    if (!find_sd(sd, index, slot)) {
        return;
    }
    sd = rebuild_sd(index, slot);
}

int Tcp_Info::rebuild_sd(int index, int slot) {
    if (!valid_index(index) || (slot != SLOT_A && slot != SLOT_B)) {
        return sd_failed;
    }
    auto& entry = socket_list[static_cast<size_t>(index)];
    if (!usable_address(entry.ip(slot))) {
        return sd_none;
    }
    const uint16_t port = copy_port();
    int fresh = sd_none;
    int now = sd_none;
    {
        const write_guard hold(entry.lock(slot));
        const int old = entry.sd(slot);
        if (old > 0 && tcp_state(old) == TCP_SYN_SENT &&
            now_ms() - entry.connect_at(slot) < handshake_grace_ms) {
            return old;
        }
        set_socket(fresh, entry.addr(slot), entry.ip(slot), port);
        if (fresh > 0 && old > 0) {
            // The new socket takes over the old number in one step: the number is never free.
            if (::dup3(fresh, old, O_CLOEXEC) == old) {
                ::close(fresh);
                fresh = old;
            } else {
                ::close(old);
            }
        }
        if (fresh > 0 || old <= 0) {
            entry.sd(slot) = fresh;
            ++entry.generation(slot);
            entry.connect_at(slot) = now_ms();
        }
        now = entry.sd(slot);
    }
    if (fresh > 0) {
        nonblock_connect_int(now, entry.addr(slot));
    }
    return now;
}

int Tcp_Info::read_sd(multiple_socked& entry, int slot) {
    const read_guard hold(entry.lock(slot));
    return entry.sd(slot);
}

std::vector<int> Tcp_Info::get_sd_byindex(int index) {
    if (!valid_index(index)) {
        vlog_error("get sd by index err!!!index = %d,max index = %d\n", index,
                   socket_list.empty() ? -1 : socket_list.back().index);
        return {sd_failed, sd_failed};
    }
    auto& entry = socket_list[static_cast<size_t>(index)];
    return {read_sd(entry, SLOT_A), read_sd(entry, SLOT_B)};
}

std::vector<int> Tcp_Info::get_sd_all() {
    std::vector<int> all;
    for (auto& entry : socket_list) {
        all.push_back(read_sd(entry, SLOT_A));
        all.push_back(read_sd(entry, SLOT_B));
    }
    return all;
}

int Tcp_Info::get_index(int sd) {
    int index = -1, slot = SLOT_A;
    return find_sd(sd, index, slot) ? index : -1;
}

std::string Tcp_Info::get_ip(int sd) {
    int index = -1, slot = SLOT_A;
    if (!find_sd(sd, index, slot)) {
        return "";
    }
    return ipv4_text(socket_list[static_cast<size_t>(index)].ip(slot));
}

bool Tcp_Info::checknet_send(int sd) {
    if (sd <= 0) {
        return false;
    }
    return tcp_state(sd) == TCP_ESTABLISHED && send_queue(sd) == 0;
}

int Tcp_Info::unacked(int sd) {
    if (sd <= 0 || tcp_state(sd) != TCP_ESTABLISHED) {
        return -1;
    }
    return send_queue(sd);
}

namespace {

// The ping script's verdict; a probe killed at its bound answered nothing, so the device counts
// as unreachable.
bool ping_probe(const std::string& ip) {
    const run_result r =
        vesk_run({vesk_paths::checknet_script, ip}, "", script_bounds::checknet_script);
    return ping_output_alive(r.status == run_timed_out ? "" : r.output);
}

} // namespace

bool Tcp_Info::checknet_reconnect(int sd) {
    return checknet_reconnect(sd, nullptr);
}

bool Tcp_Info::checknet_reconnect(int sd, pass_probes& pass) {
    return checknet_reconnect(sd, &pass);
}

bool Tcp_Info::checknet_reconnect(int sd, pass_probes* pass) {
    probe_settings s = copy_probe_settings();
    if (s.oob_times == 0) {
        s.oob_times = 20;
    }
    if (sd <= 0 || tcp_state(sd) != TCP_ESTABLISHED) {
        return false;
    }
    const bool urgent = s.checknet_ping == "no";
    uint64_t generation = 0;
    const bool shared = pass != nullptr && generation_of(sd, generation);
    if (shared) {
        if (const std::optional<bool> known = pass->find(sd, generation, urgent)) {
            return *known;
        }
    }
    bool alive = false;
    if (urgent) {
        alive = urgent_probe(sd, s.oob_times);
    } else {
        const std::string ip = get_ip(sd);
        alive = ipv4_checked(ip).empty() ? ping_output_alive("") : ping_probe(ip);
    }
    if (shared) {
        pass->keep(sd, generation, urgent, alive);
    }
    return alive;
}

bool Tcp_Info::generation_of(int sd, uint64_t& generation) {
    int index = -1, slot = SLOT_A;
    if (!find_sd(sd, index, slot)) {
        return false;
    }
    const held_sd held(*this, index, slot);
    generation = held.generation;
    return held.sd == sd;
}

std::optional<bool> pass_probes::find(int sd, uint64_t generation, bool urgent) const {
    for (const outcome& o : seen_) {
        if (o.sd == sd && o.generation == generation && o.urgent == urgent) {
            return o.alive;
        }
    }
    return std::nullopt;
}

void pass_probes::keep(int sd, uint64_t generation, bool urgent, bool alive) {
    seen_.push_back({sd, generation, urgent, alive});
}

Tcp_Info::held_sd::held_sd(Tcp_Info& table, int index, int slot) {
    if (!table.valid_index(index) || (slot != SLOT_A && slot != SLOT_B)) {
        return;
    }
    auto& entry = table.socket_list[static_cast<size_t>(index)];
    hold_.emplace(entry.lock(slot));
    sd = entry.sd(slot);
    generation = entry.generation(slot);
}
