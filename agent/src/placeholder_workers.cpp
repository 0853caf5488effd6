// Workers that are not built yet: each says so once and idles, so the thread table and the
// process lifecycle behave as they will with the real worker in place.
#include "workers.h"

#include "vesk_log.h"

#include <unistd.h>

namespace {

void* idle_worker(const char* row) {
    vlog_info("worker %s is not built yet\n", row);
    for (;;)
        ::pause();
    return nullptr;
}

} // namespace

void* run_msg_factory(void*) {
    return idle_worker("PROCESS_MSG");
}
void* run_tcp_send(void*) {
    return idle_worker("SEND_MSG");
}
void* run_monitor_log(void*) {
    return idle_worker("M_LOGIN");
}
void* run_monitor_logfailed(void*) {
    return idle_worker("M_LOGFAIL");
}
void* run_monitor_if(void*) {
    return idle_worker("M_IF");
}
void* run_monitor_net_traffic(void*) {
    return idle_worker("M_NET");
}
void* run_monitor_port(void*) {
    return idle_worker("M_PORT");
}
void* run_monitor_file(void*) {
    return idle_worker("M_FILE");
}
void* run_monitor_serial(void*) {
    return idle_worker("M_SERIAL");
}
void* run_monitor_cdrom_add(void*) {
    return idle_worker("M_CDROM_EXIST");
}
void* run_monitor_cdrom_change(void*) {
    return idle_worker("M_CDROM_CHANGE");
}
void* run_monitor_usb(void*) {
    return idle_worker("M_USB");
}
void* run_service_agent(void*) {
    return idle_worker("SERVICE_AGENT");
}
void* run_monitor_get_udp(void*) {
    return idle_worker("M_GET_UDP");
}
