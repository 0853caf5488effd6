// Fuzz entry over the configuration lines. The first byte picks the part:
//   0  a plain configuration (lines at '\n'): its key lines, each value stored into a record
//   1  one value (after a separator byte) through every list parser
//   2  a new value of a set-configuration command (after the parameter byte) through its checks
//   3  one list item through the item checks; an IP whitelist item they accept must be stored
//      as exactly one entry by the store's parser
#include "cfg_check.h"
#include "common.h"
#include "fuzz_support.h"
#include "global_cfg.h"

#include <string>

namespace {

void store_lines(const std::string& text) {
    cfg_st cfg;
    for (const auto& [index, value] : cfg_key_lines(split(text, '\n'))) {
        parse_cfg_value(cfg, index, value);
    }
}

void list_parsers(char sep, const std::string& value) {
    cfg_str_list strings;
    strings.parse(value, sep);
    cfg_int_list ports;
    ports.parse(value, sep);
    cfg_network_segment_list networks;
    networks.parse(value, sep);
    cfg_ip_segment_list addresses;
    addresses.parse(value, sep);
    ser_ip_list devices;
    devices.parse(value, sep);
    if (devices.device_num.size() != devices.s_ip.size()) {
        agent_fuzz_fail("the device lists differ in length");
    }
    cfg_process_list processes;
    processes.parse(value, sep);
    cfg_pthread switches;
    switches.parse(value, sep);
}

void item_checks(const std::string& item) {
    if (cfg_check::islegal_ipwhitelist(item) && !item.empty() &&
        item.find(';') == std::string::npos) {
        cfg_ip_segment_list stored;
        stored.parse(item, ';');
        if (stored.m_ipList.size() != 1) {
            agent_fuzz_fail("an accepted IP whitelist item is stored as " +
                            std::to_string(stored.m_ipList.size()) + " entries");
        }
    }
    cfg_check::islegal_portwhitelist(item);
    islegal_ip(item);
    islegal_port(item);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    agent_fuzz_set_up();
    fuzz_input in(data, size);
    switch (in.byte() % 4) {
    case 0:
        store_lines(in.rest());
        break;
    case 1: {
        const char sep = static_cast<char>(in.byte());
        list_parsers(sep, in.rest());
        break;
    }
    case 2: {
        const short para = static_cast<short>(in.byte() % 8);
        std::string value = in.rest();
        judge_setcontent(para, value);
        break;
    }
    default:
        item_checks(in.rest());
        break;
    }
    return 0;
}
