// The USB monitor M_USB: the kernel's hot-plug messages on a netlink socket, the attributes of
// each new device from sysfs, and one raw event for every device added or removed.
#pragma once

#include <chrono>
#include <string>
#include <vector>

// One known device: the kernel's name of it (1-1, 2-1.4) and the text made when it was added.
struct usb_info {
    std::string bus;
    std::string info;
};
using Usb_Info = usb_info;

// A device whose attributes were read and whose first interface is read once it is due: sysfs
// holds the interface only some time after the device itself.
struct usb_pending_add {
    bool active = false;
    std::string bus;
    std::string product, manufacturer, id_product, id_vendor;
    std::chrono::steady_clock::time_point due;
};

struct monitor_usb {
    int hotplug_sock = -1;
    std::string recv_buf;  // the first string of the message: action@devpath
    std::string subsystem; // its SUBSYSTEM value, empty when it carries none
    std::chrono::steady_clock::time_point recv_time; // when it arrived
    std::string usb_notice;                          // the notice made from it, if any
    usb_pending_add pending;
};
using Monitor_Usb = monitor_usb;

// How long after a device's "add" its first interface is read.
inline constexpr std::chrono::milliseconds usb_class_wait{300};
// The socket's receive buffer: a hub with its devices sends hundreds of messages at once.
inline constexpr int usb_rcvbuf_bytes = 1 << 20;
// The notice as it goes into the raw record.
inline constexpr size_t usb_notice_max = 255;

// The bound hot-plug socket (kernel messages, group 1), or -1.
int init_hotplug_sock();

// Judges the message in recv_buf and updates the list. True when it yields a notice now (left in
// usb_notice). The "add" of a new device reads the device's attributes and leaves the add in
// `pending`, due usb_class_wait after the message arrived; finish_usb_add completes it. The
// caller passes no further message while an add is pending, so messages keep their order.
bool parse_usb_event(monitor_usb& m, std::vector<usb_info>& list);
// Reads the pending add's interface class, records the device and makes its notice.
bool finish_usb_add(monitor_usb& m, std::vector<usb_info>& list);

// The first line of a sysfs attribute of the device: 1 product, 2 manufacturer, 3 idProduct,
// 4 idVendor, 5 bInterfaceClass of its first interface; "" when it cannot be read.
std::string get_usb_info(int kind, const std::string& bus);

// True for the "add" or "remove" of a whole device (a name of digits, '-' and '.').
bool is_usbkeyinfo(const std::string& action, const std::string& bus);

bool exist_usbinfo(const std::string& bus, const std::vector<usb_info>& list);
void add_usbinfo(const std::string& bus, const std::string& info, std::vector<usb_info>& list);
// Removes the first entry of the bus and hands back its text; false when there is none.
bool remove_usbinfo(const std::string& bus, std::string& info, std::vector<usb_info>& list);

// "{bus}{product}{manufacturer}{idProduct}{idVendor}{<bus:1.0@class>}" with the bus shown up to
// its first '.'. Product and manufacturer are shortened so that the notice made from the text
// fits usb_notice_max bytes with the class at its end.
std::string make_usb_info(const std::string& bus, std::string product, std::string manufacturer,
                          const std::string& id_product, const std::string& id_vendor,
                          const std::string& usb_class);

// One received message as the monitor keeps it until its turn.
struct usb_uevent {
    std::string first;     // up to the first zero byte
    std::string subsystem; // the value of its SUBSYSTEM= string, if any
    std::chrono::steady_clock::time_point recv_time;
};
usb_uevent take_uevent(const char* data, size_t len);
