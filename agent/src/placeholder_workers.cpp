// Workers that are not built yet: each says so once and idles, so the thread table and the
// process lifecycle behave as they will with the real worker in place. The definitions are weak:
// a worker's own definition replaces its placeholder.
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

__attribute__((weak)) void* run_msg_factory(void*) {
    return idle_worker("PROCESS_MSG");
}
__attribute__((weak)) void* run_tcp_send(void*) {
    return idle_worker("SEND_MSG");
}
__attribute__((weak)) void* run_monitor_log(void*) {
    return idle_worker("M_LOGIN");
}
__attribute__((weak)) void* run_monitor_logfailed(void*) {
    return idle_worker("M_LOGFAIL");
}
__attribute__((weak)) void* run_monitor_if(void*) {
    return idle_worker("M_IF");
}
__attribute__((weak)) void* run_monitor_net_traffic(void*) {
    return idle_worker("M_NET");
}
__attribute__((weak)) void* run_monitor_port(void*) {
    return idle_worker("M_PORT");
}
__attribute__((weak)) void* run_monitor_file(void*) {
    return idle_worker("M_FILE");
}
__attribute__((weak)) void* run_monitor_serial(void*) {
    return idle_worker("M_SERIAL");
}
__attribute__((weak)) void* run_monitor_cdrom_add(void*) {
    return idle_worker("M_CDROM_EXIST");
}
__attribute__((weak)) void* run_monitor_cdrom_change(void*) {
    return idle_worker("M_CDROM_CHANGE");
}
__attribute__((weak)) void* run_monitor_usb(void*) {
    return idle_worker("M_USB");
}
__attribute__((weak)) void* run_service_agent(void*) {
    return idle_worker("SERVICE_AGENT");
}
__attribute__((weak)) void* run_monitor_get_udp(void*) {
    return idle_worker("M_GET_UDP");
}
