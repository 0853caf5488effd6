// vesk-fenwatch: the resident host-monitoring agent.
#include "signals.h"
#include "startup.h"
#include "vesk_log.h"
#include "vesk_paths.h"

int main() {
    vesk_log::init(vesk_paths::log_config, vesk_paths::log_category);
    install_signal_handling();
    print_start_banner();
    init();
    print_monitor_banner();
    vlog_info("start monitors!!!\n");
    start_monitors();
    return 0;
}
