#include "msg_switch.h"

#include "common.h"
#include "global_cfg.h"
#include "vesk_log.h"

#include <vector>

const char* const msg_type[switch_count] = {"12", "13", "14", "15", "16", "17", "18", "19", "20",
                                            "21", "22", "23", "24", "26", "28", "29", "35"};

namespace {

constexpr size_t code_piece = 6; // "<p>", the date, the time, the host, SVR, 5, then the code
constexpr size_t min_pieces = 8;

bool is_off(const std::string& value) {
    return value == "no";
}

// The interface class at the end of a USB line: the two characters after the last '@' of the
// last piece, or the piece's first two characters when it holds no '@'.
std::string usb_class_of(const std::string& last_piece) {
    const size_t at = last_piece.rfind('@');
    return at == std::string::npos ? last_piece.substr(0, 2) : last_piece.substr(at + 1, 2);
}

} // namespace

void get_switch(std::map<int, std::string>& switch_map) {
    global_cfg::Instance()->read([&](const cfg_st& c) {
        switch_map[0] = c.input;
        switch_map[1] = c.echo;
        switch_map[2] = c.logfail;
        switch_map[3] = c.login;
        switch_map[4] = c.logout;
        switch_map[7] = c.serial_occupy;
        switch_map[8] = c.serial_free;
        switch_map[9] = c.parallel_occupy;
        switch_map[10] = c.parallel_free;
        switch_map[11] = c.cd_load;
        switch_map[12] = c.cd_unload;
        switch_map[13] = c.cd_exist;
        switch_map[14] = c.if_up;
        switch_map[15] = c.if_down;
        switch_map[16] = c.permission_change;
        return 0;
    });
}

bool msg_switch::parse(const std::string& line) {
    if (line.empty()) {
        return false;
    }
    const std::vector<std::string> pieces = split(line, ' ');
    if (pieces.size() < min_pieces) {
        vlog_info("v_msg_size error(size=%d)\n", static_cast<int>(pieces.size()));
        return false;
    }
    get_switch(switch_map);
    const std::string& code = pieces[code_piece];
    if (code == "17" || code == "18") {
        return usb_deal(usb_class_of(pieces.back()));
    }
    for (int i = 0; i < switch_count; ++i) {
        if (code.starts_with(msg_type[i])) {
            const auto it = switch_map.find(i);
            return it == switch_map.end() || !is_off(it->second);
        }
    }
    return true;
}

bool msg_switch::usb_deal(const std::string& usb_class) {
    struct usb_switches {
        std::string all, other, wireless, storage;
    };
    const usb_switches s = global_cfg::Instance()->read([](const cfg_st& c) {
        return usb_switches{c.all_usb_alarm, c.other_usb_alarm, c.only_wireless_alarm,
                            c.only_storage_alarm};
    });
    if (is_off(s.all)) {
        return false;
    }
    if (usb_class == "ff") {
        return !is_off(s.wireless);
    }
    if (usb_class == "08") {
        return !is_off(s.storage);
    }
    return !is_off(s.other);
}
