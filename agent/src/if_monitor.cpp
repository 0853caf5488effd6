#include "if_monitor.h"

#include "main.h"
#include "pause.h"
#include "polled_monitor.h"
#include "script_bounds.h"
#include "vesk_log.h"
#include "vesk_paths.h"
#include "workers.h"

#include <algorithm>
#include <cstring>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The record's text: the state digit and the name cut to 254 bytes.
constexpr size_t if_name_max = 254;
constexpr size_t if_text_max = 255;
constexpr std::chrono::milliseconds if_poll{500};

} // namespace

int check_nic(const std::string& name) {
    vlog_debug("start check_nic\n");
    int state = -1;
    const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock >= 0) {
        struct ifreq ifr;
        std::memset(&ifr, 0, sizeof ifr);
        std::memcpy(ifr.ifr_name, name.data(), std::min(name.size(), sizeof ifr.ifr_name - 1));
        if (::ioctl(sock, SIOCGIFFLAGS, &ifr) == 0) {
            state = (ifr.ifr_flags & IFF_RUNNING) ? 1 : 0;
        }
        ::close(sock);
    }
    vlog_debug("end check_nic\n");
    return state;
}

if_info fill_if_info_st(const std::string& line) {
    vlog_debug("start fill_if_info_st\n");
    if_info info{line, check_nic(line)};
    vlog_debug("end fill_if_info_st\n");
    return info;
}

bool make_if_list(std::vector<if_info>& list) {
    list.clear();
    std::vector<std::string> lines;
    if (!sample_by_script({"/bin/sh", vesk_paths::get_if_script}, vesk_paths::if_info_file,
                          script_bounds::device_script, lines)) {
        return false;
    }
    for (const auto& line : lines) {
        list.push_back(fill_if_info_st(line));
        vlog_info("record origin if status!\n");
    }
    return true;
}

int check_if_pass(std::vector<if_info>& list) {
    int made = 0;
    for (auto& info : list) {
        const int state = check_nic(info.device_name);
        // -1 is never reported or stored: an interface that vanishes keeps its last state.
        if (state == info.status || (state != 0 && state != 1)) {
            continue;
        }
        vlog_info("if %s changed now status is %d\n", info.device_name.c_str(), state);
        push_text_record(EV_INTERFACE,
                         std::to_string(state) + info.device_name.substr(0, if_name_max),
                         if_text_max);
        info.status = state;
        ++made;
    }
    return made;
}

void* run_monitor_if(void*) {
    vlog_info("start run_monitor_if\n");
    std::vector<if_info> list;
    // A failed listing would leave the worker watching nothing for good: try again each second.
    while (!make_if_list(list)) {
        pause_for(std::chrono::seconds(1));
    }
    vlog_info("start check if status!\n");
    for (;;) {
        check_if_pass(list);
        pause_for(if_poll);
    }
    return nullptr;
}
