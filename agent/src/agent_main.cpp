// vesk-fenwatch: the resident host-monitoring agent.
#include "scratch_dir.h"
#include "signals.h"
#include "startup.h"
#include "vesk_log.h"
#include "vesk_paths.h"

int main() {
    vesk_log::init(vesk_paths::log_config, vesk_paths::log_category);
    install_signal_handling();
    // Before anything writes a scratch file: the first configuration read needs the directory.
    if (!prepare_scratch_dir(vesk_paths::scratch_dir)) {
        return 1;
    }
    print_start_banner();
    init();
    print_monitor_banner();
    vlog_info("start monitors!!!\n");
    start_monitors();
    return 0;
}
