#include "pthread_switch.h"

#include "vesk_log.h"
#include "workers.h"

#include <algorithm>
#include <cstring>

const run_config_switch thread_table[thread_table_rows] = {
    {"PROCESS_MSG", run_msg_factory},
    {"SEND_MSG", run_tcp_send},
    {"M_LOGIN", run_monitor_log},
    {"M_LOGFAIL", run_monitor_logfailed},
    {"M_IF", run_monitor_if},
    {"M_NET", run_monitor_net_traffic},
    {"M_PORT", run_monitor_port},
    {"M_FILE", run_monitor_file},
    {"M_SERIAL", run_monitor_serial},
    {"M_CDROM_EXIST", run_monitor_cdrom_add},
    {"M_CDROM_CHANGE", run_monitor_cdrom_change},
    {"M_USB", run_monitor_usb},
    {"SERVICE_AGENT", run_service_agent},
    {"M_GET_UDP", run_monitor_get_udp},
    {"NULL", nullptr},
};

pthread_swicth::pthread_swicth(std::vector<std::string> off) : off_names(std::move(off)) {
    std::memcpy(pthread_off, thread_table, sizeof pthread_off);
}

bool pthread_swicth::switched_off(const char* row) const {
    return std::find(off_names.begin(), off_names.end(), row) != off_names.end();
}

int pthread_swicth::pthread_start() {
    for (int i = 0; i < thread_table_rows && pthread_off[i].run_it != nullptr; ++i) {
        if (switched_off(pthread_off[i].config)) {
            continue;
        }
        if (pthread_create(&pthread_id[i], nullptr, pthread_off[i].run_it, nullptr) != 0) {
            return 0;
        }
        arg[i] = 1;
    }
    for (int i = 0; i < thread_table_rows; ++i) {
        if (arg[i] == 1) {
            pthread_join(pthread_id[i], nullptr);
        }
    }
    vlog_notice("**********vesk-fenwatch is exiting or start thread failed**********\n");
    return 1;
}
