#include "fuzz_support.h"

#include "../tests/config_sandbox.h"
#include "global_cfg.h"
#include "msg_queue.h"
#include "vesk_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

namespace {

template <size_t N> void check_ended(const char (&field)[N], const char* name) {
    if (std::memchr(field, '\0', N) == nullptr) {
        agent_fuzz_fail(std::string(name) + " is not ended within its field");
    }
}

} // namespace

void agent_fuzz_check_record(const msg_st& msg) {
    check_ended(msg.operation_dir, "operation_dir");
    check_ended(msg.operation_result, "operation_result");
    check_ended(msg.username, "username");
    check_ended(msg.userpts, "userpts");
}
