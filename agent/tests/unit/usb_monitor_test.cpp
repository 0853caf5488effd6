// The USB monitor's judgement of hot-plug messages, its known-device list and its texts, against
// device attributes written into a tmpfs that covers /sys/bus in a private mount namespace.
#include "../config_sandbox.h"
#include "log_capture.h"
#include "usb_monitor.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <optional>

namespace {

const std::string devices = "/sys/bus/usb/devices/";

struct attributes {
    const char* product;
    const char* manufacturer;
    const char* id_product;
    const char* id_vendor;
    const char* usb_class; // of the first interface; null: no interface directory
};

void write_device(const std::string& bus, const attributes& a) {
    ::mkdir((devices + bus).c_str(), 0755);
    const std::pair<const char*, const char*> files[] = {{"product", a.product},
                                                         {"manufacturer", a.manufacturer},
                                                         {"idProduct", a.id_product},
                                                         {"idVendor", a.id_vendor}};
    for (const auto& [name, value] : files) {
        if (value != nullptr) {
            config_sandbox::write_file(devices + bus + "/" + name, std::string(value) + "\n");
        }
    }
    if (a.usb_class != nullptr) {
        ::mkdir((devices + bus + ":1.0").c_str(), 0755);
        config_sandbox::write_file(devices + bus + ":1.0/bInterfaceClass",
                                   std::string(a.usb_class) + "\n");
    }
}

class UsbMonitor : public log_capture {
protected:
    void SetUp() override {
        const std::string why = config_sandbox::enter_once();
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        ASSERT_EQ(::mount("tmpfs", "/sys/bus", "tmpfs", 0, "mode=0755"), 0) << strerror(errno);
        ASSERT_EQ(::mkdir("/sys/bus/usb", 0755), 0);
        ASSERT_EQ(::mkdir(devices.c_str(), 0755), 0);
        log_capture::SetUp();
    }
    void TearDown() override {
        if (IsSkipped()) {
            return;
        }
        log_capture::TearDown();
        ::umount2("/sys/bus", MNT_DETACH);
    }

    // One message through the monitor, with the class wait completed at once: the notice made.
    std::optional<std::string> message(const std::string& first, const char* subsystem = "usb") {
        std::string raw = first + '\0' + "ACTION=x" + '\0';
        if (subsystem != nullptr) {
            raw += std::string("SUBSYSTEM=") + subsystem + '\0';
        }
        const usb_uevent ev = take_uevent(raw.data(), raw.size());
        m.recv_buf = ev.first;
        m.subsystem = ev.subsystem;
        m.recv_time = ev.recv_time;
        if (parse_usb_event(m, list)) {
            return m.usb_notice;
        }
        if (!m.pending.active) {
            return std::nullopt;
        }
        EXPECT_EQ(m.pending.due, ev.recv_time + usb_class_wait);
        EXPECT_TRUE(finish_usb_add(m, list));
        EXPECT_FALSE(m.pending.active);
        return m.usb_notice;
    }

    monitor_usb m;
    std::vector<usb_info> list;
};

const char* const stick_path = "/devices/pci0000:00/0000:00:14.0/usb1/1-1";
const std::string stick_text = "{1-1}{Cruzer Blade}{SanDisk}{5567}{0781}{<1-1:1.0@08>}";

TEST_F(UsbMonitor, AStickIsAddedOnceAndRemovedWithTheSameText) {
    write_device("1-1", {"Cruzer Blade", "SanDisk", "5567", "0781", "08"});
    const std::string path = stick_path;
    EXPECT_EQ(message("add@" + path), "1 " + stick_text);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].bus, "1-1");
    EXPECT_EQ(list[0].info, stick_text);
    // What else the kernel says about the device adds nothing.
    const char* noise[] = {"add@/1-1:1.0", "bind@/1-1:1.0",   "bind@/1-1",  "change@/1-1",
                           "unbind@/1-1",  "add@/usb1",       "add@/host6", "add@/6:0:0:0",
                           "ADD@/1-1",     "remove@/1-1:1.0", "add /1-1",   "online@/1-1"};
    for (const char* n : noise) {
        EXPECT_FALSE(message(n)) << n;
    }
    EXPECT_FALSE(message("add@" + path)) << "a second add of a known device";
    EXPECT_EQ(list.size(), 1u);
    write_device("1-1", {"Changed", "Changed", "0000", "0000", "03"});
    EXPECT_EQ(message("remove@" + path), "2 " + stick_text);
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(message("remove@" + path)) << "a device no longer known";
}

TEST_F(UsbMonitor, ADeviceBehindAHubShowsItsHubPort) {
    write_device("2-1.4", {"Keyboard", "Cherry", "0011", "046a", "03"});
    EXPECT_EQ(message("add@/devices/pci0000:00/usb2/2-1/2-1.4"),
              "1 {2-1}{Keyboard}{Cherry}{0011}{046a}{<2-1:1.0@03>}");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].bus, "2-1.4");
    EXPECT_FALSE(message("remove@/devices/pci0000:00/usb2/2-1")) << "the hub itself was unknown";
    EXPECT_EQ(message("remove@/devices/pci0000:00/usb2/2-1/2-1.4"),
              "2 {2-1}{Keyboard}{Cherry}{0011}{046a}{<2-1:1.0@03>}");
}

TEST_F(UsbMonitor, MissingAttributesLeaveEmptyFieldsAndAreLogged) {
    write_device("3-2", {nullptr, nullptr, "1234", "abcd", nullptr});
    take_log();
    EXPECT_EQ(message("add@/devices/usb3/3-2"), "1 {3-2}{}{}{1234}{abcd}{<3-2:1.0@>}");
    const std::string log = take_log();
    size_t errors = 0;
    for (size_t at = 0; (at = log.find(" ERROR [", at)) != std::string::npos; ++at) {
        ++errors;
    }
    EXPECT_EQ(errors, 3u) << log;
    EXPECT_NE(log.find("] getline error!\n"), std::string::npos) << log;
}

TEST_F(UsbMonitor, OtherSubsystemsWithDeviceLikeNamesAreNotUsb) {
    write_device("0-0050", {"x", "y", "1", "2", "08"});
    EXPECT_FALSE(message("add@/devices/pci0000:00/0000:00:1f.3/i2c-0/0-0050", "i2c"));
    EXPECT_FALSE(message("add@/devices/pci0000:00/0000:00:0d.2/domain0/0-0", "thunderbolt"));
    EXPECT_TRUE(list.empty());
    // A message that names no subsystem is judged by its device path alone.
    EXPECT_TRUE(message("add@/devices/x/0-0050", nullptr));
}

TEST_F(UsbMonitor, WhichMessagesConcernAWholeDevice) {
    const std::pair<const char*, bool> cases[] = {
        {"1-1", true},      {"2-1.4", true}, {"10-3.2.1", true}, {"", true},
        {"1-1:1.0", false}, {"usb1", false}, {"host6", false},   {"1-1 ", false},
    };
    for (const auto& [bus, want] : cases) {
        EXPECT_EQ(is_usbkeyinfo("add", bus), want) << bus;
        EXPECT_EQ(is_usbkeyinfo("remove", bus), want) << bus;
        EXPECT_FALSE(is_usbkeyinfo("bind", bus)) << bus;
        EXPECT_FALSE(is_usbkeyinfo("change", bus)) << bus;
        EXPECT_FALSE(is_usbkeyinfo("Add", bus)) << bus;
    }
}

TEST_F(UsbMonitor, AMessageIsItsFirstStringAndItsSubsystem) {
    const std::string raw =
        std::string("add@/devices/usb1/1-1\0ACTION=add\0SUBSYSTEM=usb\0SEQ", 51);
    const usb_uevent ev = take_uevent(raw.data(), raw.size());
    EXPECT_EQ(ev.first, "add@/devices/usb1/1-1");
    EXPECT_EQ(ev.subsystem, "usb");
    const usb_uevent bare = take_uevent("remove@/x/1-2", 13);
    EXPECT_EQ(bare.first, "remove@/x/1-2");
    EXPECT_EQ(bare.subsystem, "");
    const std::string no_key = std::string("a@b\0SUBSYSTEMX=usb\0", 19);
    EXPECT_EQ(take_uevent(no_key.data(), no_key.size()).subsystem, "");
}

TEST_F(UsbMonitor, TheKnownDeviceList) {
    std::vector<usb_info> l;
    add_usbinfo("1-1", "a", l);
    add_usbinfo("1-2", "b", l);
    EXPECT_TRUE(exist_usbinfo("1-2", l));
    EXPECT_FALSE(exist_usbinfo("1-", l));
    std::string info;
    EXPECT_FALSE(remove_usbinfo("1-3", info, l));
    EXPECT_TRUE(remove_usbinfo("1-1", info, l));
    EXPECT_EQ(info, "a");
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].bus, "1-2");
}

// Long names are shortened so that the notice keeps the interface class at its end.
TEST_F(UsbMonitor, LongNamesLeaveRoomForTheClass) {
    const std::string long_a(300, 'P'), long_b(300, 'M');
    struct text_case {
        std::string product, manufacturer;
        size_t product_kept, manufacturer_kept;
    };
    const std::string fixed = make_usb_info("1-1", "", "", "5567", "0781", "08");
    const size_t room = usb_notice_max - 2 - fixed.size();
    const text_case cases[] = {
        {"Cruzer", "SanDisk", 6, 7},
        {long_a, long_b, room - room / 2, room / 2},
        {long_a, "SanDisk", room - 7, 7},
        {"Cruzer", long_b, 6, room - 6},
        {std::string(room - 7, 'P'), "SanDisk", room - 7, 7},
    };
    for (const auto& c : cases) {
        const std::string info =
            make_usb_info("1-1", c.product, c.manufacturer, "5567", "0781", "08");
        EXPECT_LE(info.size() + 2, usb_notice_max);
        EXPECT_EQ(info, "{1-1}{" + c.product.substr(0, c.product_kept) + "}{" +
                            c.manufacturer.substr(0, c.manufacturer_kept) +
                            "}{5567}{0781}{<1-1:1.0@08>}");
    }
    // A cut never ends inside a UTF-8 sequence.
    std::string wide;
    for (int i = 0; i < 200; ++i) {
        wide += "\xe4\xb8\xad"; // one character of three bytes
    }
    const std::string info = make_usb_info("1-1", wide, wide, "5567", "0781", "08");
    const size_t open = info.find('{', 1) + 1, close = info.find('}', open);
    EXPECT_EQ((close - open) % 3, 0u) << info;
    EXPECT_EQ(info.substr(info.size() - 14), "{<1-1:1.0@08>}");
}

TEST_F(UsbMonitor, ALongProductThroughTheMonitor) {
    write_device("1-3", {std::string(300, 'P').c_str(), "Maker", "5567", "0781", "08"});
    const auto notice = message("add@/devices/usb1/1-3");
    ASSERT_TRUE(notice);
    EXPECT_LE(notice->size(), usb_notice_max);
    EXPECT_EQ(notice->substr(notice->size() - 14), "{<1-3:1.0@08>}");
    EXPECT_NE(notice->find("}{Maker}{5567}{0781}"), std::string::npos) << *notice;
}

} // namespace
