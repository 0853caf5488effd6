// Fuzz entry over the USB uevent parser. The first byte picks the part:
//   even  a sequence of hot-plug messages (each one length byte and its bytes, zero bytes
//         between its strings) taken in and judged in order against one device list, the way
//         the monitor works off its backlog; an add is completed at once
//   odd   the notice text of a device from six fields (bus, product, manufacturer, idProduct,
//         idVendor, class): product and manufacturer come from the device itself. Checked: when
//         the fixed part fits, the notice fits usb_notice_max, and a well-formed UTF-8 product
//         name is cut only at a character boundary
#include "common.h"
#include "fuzz_support.h"
#include "usb_monitor.h"

#include <string>
#include <vector>

namespace {

void judge_messages(fuzz_input& in) {
    monitor_usb m;
    std::vector<usb_info> list;
    while (!in.empty()) {
        const std::string bytes = in.text();
        const usb_uevent ev = take_uevent(bytes.data(), bytes.size());
        m.recv_buf = ev.first;
        m.subsystem = ev.subsystem;
        m.recv_time = ev.recv_time;
        parse_usb_event(m, list);
        if (m.pending.active) {
            finish_usb_add(m, list);
        }
    }
}

bool starts_character(const std::string& s, size_t at) {
    return at >= s.size() || (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80;
}

void make_notice(fuzz_input& in) {
    const std::string bus = in.text(), product = in.text(), manufacturer = in.text(),
                      id_product = in.text(), id_vendor = in.text(), usb_class = in.text();
    const std::string info =
        make_usb_info(bus, product, manufacturer, id_product, id_vendor, usb_class);
    for (const std::string* field :
         {&bus, &product, &manufacturer, &id_product, &id_vendor, &usb_class}) {
        if (field->find('\0') != std::string::npos) {
            return; // a zero byte ends the text early: only the crash checks apply
        }
    }
    const std::string empty_names = make_usb_info(bus, "", "", id_product, id_vendor, usb_class);
    if (empty_names.size() + 2 <= usb_notice_max && info.size() + 2 > usb_notice_max) {
        agent_fuzz_fail("the notice is longer than usb_notice_max: " + std::to_string(info.size()));
    }
    // The cut product stands second in the text: "{bus}{product}{manufacturer}..."
    if ((bus + product).find_first_of("{}") != std::string::npos) {
        return;
    }
    const size_t product_at = info.find("}{") + 2;
    const size_t product_end = info.find("}{", product_at);
    const std::string shown_product = info.substr(product_at, product_end - product_at);
    // Only a well-formed name has characters to keep whole.
    if (isUTF8(product.data(), product.size()) &&
        product.compare(0, shown_product.size(), shown_product) == 0 &&
        !starts_character(product, shown_product.size())) {
        agent_fuzz_fail("the product name is cut inside a character");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    agent_fuzz_set_up();
    fuzz_input in(data, size);
    if (in.byte() % 2 == 0) {
        judge_messages(in);
    } else {
        make_notice(in);
    }
    agent_fuzz_drain_queue();
    return 0;
}
