#include "usb_monitor.h"

#include "common.h"
#include "main.h"
#include "msg_queue.h"
#include "pause.h"
#include "vesk_log.h"
#include "vesk_paths.h"
#include "workers.h"

#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>

namespace {

using clock_type = std::chrono::steady_clock;

constexpr size_t recv_size = 8192;    // a kernel uevent is at most a few kilobytes
constexpr size_t max_backlog = 65536; // messages waiting behind a pending add
constexpr size_t max_burst = 256;     // messages taken from the socket per pass
constexpr std::chrono::seconds retry_pause{3};
constexpr uint32_t kernel_group = 1;

const char* attribute_name(int kind) {
    switch (kind) {
    case 1:
        return "product";
    case 2:
        return "manufacturer";
    case 3:
        return "idProduct";
    case 4:
        return "idVendor";
    case 5:
        return "bInterfaceClass";
    default:
        return nullptr;
    }
}

// The bus as the text shows it: up to its first '.' (2-1.4 shows as 2-1).
std::string shown_bus(const std::string& bus) {
    return bus.substr(0, bus.find('.'));
}

// At most `n` bytes of a text, never ending inside a UTF-8 sequence.
std::string cut_text(const std::string& text, size_t n) {
    if (text.size() <= n) {
        return text;
    }
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
        --n;
    }
    return text.substr(0, n);
}

void push_notice(const std::string& notice) {
    msg_st msg;
    std::memset(&msg, 0, sizeof msg);
    msg.type = EV_USB;
    memcpy_s(msg.operation_result, usb_notice_max + 1, notice.data(), notice.size());
    if (msg_queue::instance()->org_push(msg) != 0) {
        // the device's own strings are in it
        vlog_error("org_push usb msg error(%s)\n", log_safe(notice, log_text::utf8).c_str());
    }
}

// Every message the socket holds now (up to a burst), in arrival order.
void receive_burst(int sock, std::deque<usb_uevent>& backlog) {
    char buf[recv_size];
    for (size_t i = 0; i < max_burst; ++i) {
        const ssize_t n = ::recv(sock, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return;
            }
            // ENOBUFS: the kernel dropped messages that did not fit the receive buffer.
            vlog_error("recv error(%s)\n", strerror(errno));
            continue;
        }
        if (backlog.size() >= max_backlog) {
            vlog_error("usb message lost: %zu messages wait already\n", backlog.size());
            continue;
        }
        backlog.push_back(take_uevent(buf, static_cast<size_t>(n)));
    }
}

// Works the backlog off in order until it is empty or an add waits for its class.
void deal_backlog(monitor_usb& m, std::vector<usb_info>& list, std::deque<usb_uevent>& backlog) {
    for (;;) {
        if (m.pending.active) {
            if (clock_type::now() < m.pending.due) {
                return;
            }
            if (finish_usb_add(m, list)) {
                push_notice(m.usb_notice);
            }
            continue;
        }
        if (backlog.empty()) {
            return;
        }
        const usb_uevent ev = std::move(backlog.front());
        backlog.pop_front();
        m.recv_buf = ev.first;
        m.subsystem = ev.subsystem;
        m.recv_time = ev.recv_time;
        if (parse_usb_event(m, list)) {
            push_notice(m.usb_notice);
        }
    }
}

// Milliseconds until the pending add is due (rounded up), -1 when none is pending.
int poll_timeout(const monitor_usb& m) {
    if (!m.pending.active) {
        return -1;
    }
    const auto left = m.pending.due - clock_type::now();
    if (left <= clock_type::duration::zero()) {
        return 0;
    }
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

} // namespace

usb_uevent take_uevent(const char* data, size_t len) {
    usb_uevent ev;
    ev.recv_time = clock_type::now();
    const char* end = data + len;
    const char* nul = std::find(data, end, '\0');
    ev.first.assign(data, nul);
    static const std::string key = "SUBSYSTEM=";
    for (const char* s = nul; s < end;) {
        const char* e = std::find(s, end, '\0');
        if (static_cast<size_t>(e - s) >= key.size() && std::equal(key.begin(), key.end(), s)) {
            ev.subsystem.assign(s + key.size(), e);
            break;
        }
        s = e + 1;
    }
    return ev;
}

int init_hotplug_sock() {
    vlog_debug("start init_hotplug_sock\n");
    const int sock = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (sock < 0) {
        vlog_error("socket error(%s)\n", strerror(errno));
        return -1;
    }
    // Beyond the system's limit as root; the plain request is capped by it otherwise.
    const int size = usb_rcvbuf_bytes;
    if (::setsockopt(sock, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
        ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    struct sockaddr_nl addr;
    std::memset(&addr, 0, sizeof addr);
    addr.nl_family = AF_NETLINK;
    addr.nl_pid = 0;
    addr.nl_groups = kernel_group;
    if (::bind(sock, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
        vlog_error("bind error(%s)\n", strerror(errno));
        ::close(sock);
        return -1;
    }
    vlog_debug("end init_hotplug_sock\n");
    return sock;
}

std::string get_usb_info(int kind, const std::string& bus) {
    vlog_debug("start get_usb_info\n");
    const char* name = attribute_name(kind);
    std::string line;
    if (name != nullptr) {
        const std::string dir = std::string(vesk_paths::usb_devices_dir) + bus;
        const std::string path = (kind == 5 ? dir + ":1.0/" : dir + "/") + name;
        std::ifstream in(path);
        if (!in || !std::getline(in, line)) {
            vlog_error("getline error!\n");
            line.clear();
        }
    }
    vlog_debug("end get_usb_info\n");
    return line;
}

bool is_usbkeyinfo(const std::string& action, const std::string& bus) {
    if (action != "add" && action != "remove") {
        return false;
    }
    return std::all_of(bus.begin(), bus.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == '-' || c == '.'; });
}

bool exist_usbinfo(const std::string& bus, const std::vector<usb_info>& list) {
    return std::any_of(list.begin(), list.end(), [&](const usb_info& u) { return u.bus == bus; });
}

void add_usbinfo(const std::string& bus, const std::string& info, std::vector<usb_info>& list) {
    list.push_back(usb_info{bus, info});
}

bool remove_usbinfo(const std::string& bus, std::string& info, std::vector<usb_info>& list) {
    const auto it =
        std::find_if(list.begin(), list.end(), [&](const usb_info& u) { return u.bus == bus; });
    if (it == list.end()) {
        return false;
    }
    info = it->info;
    list.erase(it);
    return true;
}

std::string make_usb_info(const std::string& bus, std::string product, std::string manufacturer,
                          const std::string& id_product, const std::string& id_vendor,
                          const std::string& usb_class) {
    const std::string shown = shown_bus(bus);
    const auto text = [&] {
        return string_format("{%s}{%s}{%s}{%s}{%s}{<%s:1.0@%s>}", shown.c_str(), product.c_str(),
                             manufacturer.c_str(), id_product.c_str(), id_vendor.c_str(),
                             shown.c_str(), usb_class.c_str());
    };
    // The notice puts the direction digit and a blank before the text.
    const size_t room = usb_notice_max - 2;
    const size_t names = product.size() + manufacturer.size();
    const size_t fixed = text().size() - names;
    if (fixed + names > room) {
        // Each name gets half the room, and what one leaves unused goes to the other.
        const size_t budget = room > fixed ? room - fixed : 0;
        const size_t half = budget / 2;
        product = cut_text(product, budget - std::min(manufacturer.size(), half));
        manufacturer = cut_text(manufacturer, budget - product.size());
    }
    return text();
}

bool parse_usb_event(monitor_usb& m, std::vector<usb_info>& list) {
    vlog_debug("start parse_usb_event\n");
    bool noticed = false;
    const std::string& text = m.recv_buf;
    const std::string action = text.substr(0, text.find('@'));
    const size_t slash = text.rfind('/');
    const std::string bus = slash == std::string::npos ? text : text.substr(slash + 1);
    // Other kinds of device can carry names like 0-0050 (i2c) or 0-1 (thunderbolt).
    const bool usb = m.subsystem.empty() || m.subsystem == "usb";
    if (usb && is_usbkeyinfo(action, bus)) {
        if (action == "add" && !exist_usbinfo(bus, list)) {
            m.pending.active = true;
            m.pending.bus = bus;
            m.pending.product = get_usb_info(1, bus);
            m.pending.manufacturer = get_usb_info(2, bus);
            m.pending.id_product = get_usb_info(3, bus);
            m.pending.id_vendor = get_usb_info(4, bus);
            m.pending.due = m.recv_time + usb_class_wait;
        } else if (action == "remove") {
            std::string info;
            if (remove_usbinfo(bus, info, list)) {
                m.usb_notice = "2 " + info;
                noticed = true;
            }
        }
    }
    vlog_debug("end parse_usb_event\n");
    return noticed;
}

bool finish_usb_add(monitor_usb& m, std::vector<usb_info>& list) {
    usb_pending_add& p = m.pending;
    const std::string info = make_usb_info(p.bus, p.product, p.manufacturer, p.id_product,
                                           p.id_vendor, get_usb_info(5, p.bus));
    add_usbinfo(p.bus, info, list);
    m.usb_notice = "1 " + info;
    p = usb_pending_add{};
    return true;
}

void* run_monitor_usb(void*) {
    vlog_info("start run_monitor_usb\n");
    monitor_usb m;
    while ((m.hotplug_sock = init_hotplug_sock()) < 0) {
        vlog_error("init_hotplug_sock error\n");
        pause_for(retry_pause);
    }
    std::vector<usb_info> list;
    std::deque<usb_uevent> backlog;
    // The class wait of an add never holds up the socket: messages are taken in as they come and
    // worked off in order once the add before them is complete.
    for (;;) {
        struct pollfd pfd = {m.hotplug_sock, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, poll_timeout(m));
        if (ready < 0 && errno != EINTR) {
            vlog_error("poll error(%s)\n", strerror(errno));
        }
        if (ready > 0) {
            receive_burst(m.hotplug_sock, backlog);
        }
        deal_backlog(m, list, backlog);
    }
    return nullptr;
}
