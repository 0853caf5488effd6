#include "fuzz_support.h"

#include "../tests/config_sandbox.h"
#include "global_cfg.h"
#include "msg_queue.h"
#include "vesk_log.h"

#include <cstdio>
#include <cstdlib>

void agent_fuzz_fail(const std::string& what) {
    std::fprintf(stderr, "agent fuzz: %s\n", what.c_str());
    std::abort();
}

void agent_fuzz_set_up() {
    static const bool done = [] {
        const std::string why = config_sandbox::enter_once();
        if (!why.empty()) {
            agent_fuzz_fail(why);
        }
        const std::string conf = "/run/.config_sandbox/fuzz_zlog.conf";
        config_sandbox::write_file(conf, "[rules]\nvesk_nqx.DEBUG \"/dev/null\"\n");
        if (vesk_log::init(conf, "vesk_nqx") != 0) {
            agent_fuzz_fail("cannot set up the log");
        }
        if (config_sandbox::store_config("\n") != 0) {
            agent_fuzz_fail("cannot store the configuration");
        }
        global_cfg::Instance();
        return true;
    }();
    (void)done;
}

void agent_fuzz_drain_queue() {
    msg_queue* queue = msg_queue::instance();
    while (queue->org_size() > 0) {
        queue->org_pop();
    }
}
