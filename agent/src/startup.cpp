#include "startup.h"

#include "global_cfg.h"
#include "msg_queue.h"
#include "pthread_switch.h"
#include "tcp_info.h"
#include "vesk_log.h"

#include <cstdio>
#include <unistd.h>

namespace {

const char* const stars = "****************************************************";

// Banners go through stdio; flushing each group keeps them when stdout is a file or a pipe and
// the process later ends by _exit.
void print_lines(std::initializer_list<const char*> lines) {
    for (const char* line : lines) {
        std::printf("%s\n", line);
    }
    std::fflush(stdout);
}

std::vector<std::string> pthread_off_names() {
    return global_cfg::Instance()->pthread_off();
}

} // namespace

void print_start_banner() {
    print_lines({stars, "**********vesk-fenwatch is running**********"});
    vlog_notice("*****************start run vesk-fenwatch*****************\n");
    vlog_notice("**********vesk-fenwatch is running successfully**********\n");
    print_lines({stars});
}

void print_monitor_banner() {
    print_lines({"", stars, "*****************start momnitors!!!*****************", stars});
}

void init_msg_queue() {
    msg_queue::instance();
}

void read_config_info() {
    global_cfg::Instance();
}

void init_tcp() {
    Tcp_Info::instance()->init_sd();
}

int init() {
    pthread_mutex_init(&conlock, nullptr);
    vlog_info("start run vesk-fenwatch!!!!!\n");
    init_msg_queue();
    read_config_info();
    vlog_info("connecting network device!!!\n");
    init_tcp();
    vlog_info("connected network device!!!\n");
    return 0;
}

int start_monitors() {
    pthread_swicth starter(pthread_off_names());
    if (starter.pthread_start() == 0) {
        // Started workers may still run: returning from main would run static clean-up under
        // them.
        ::_exit(0);
    }
    return 0;
}
