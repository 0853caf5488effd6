// Runs a test body in a forked child inside private namespaces: the configuration sandbox's mount
// namespace (tmpfs /tmp and /run, overlays over /etc and /usr/share with the package's scripts
// installed) and a network namespace of its own with loopback up. The body's text comes back to
// the parent, which makes the assertions; no host object is touched.
#pragma once

#include "../config_sandbox.h"
#include "command_runner.h"
#include "msg_queue.h"
#include "vesk_log.h"

#include <fstream>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace isolated {

struct result {
    int status = -1;
    std::string text;
};

inline result run(const std::function<std::string()>& body, int extra_flags = 0) {
    const ns_sandbox::child_report r = ns_sandbox::fork_and_report([&](std::string& text) {
        const std::string why = config_sandbox::enter_once();
        if (!why.empty()) {
            text = "setup: " + why;
        } else if (::unshare(CLONE_NEWNET | extra_flags) != 0) {
            text = "setup: cannot make a network namespace";
        } else if (vesk_run({"ip", "link", "set", "lo", "up"}).status != 0) {
            text = "setup: cannot bring lo up";
        } else {
            while (msg_queue::instance()->org_pop().type != EV_QUEUE_EMPTY) {
            }
            text = body();
        }
        return 0;
    });
    return {r.status, r.text};
}

// In the child: the agent's log, at `level` and above, goes to a file in a directory of its own
// (mkdtemp); gives that file's path, empty when it could not be set up.
inline std::string log_to_private_file(const char* level) {
    char dir[] = "/tmp/vesk_log.XXXXXX";
    if (!::mkdtemp(dir))
        return "";
    const std::string conf = std::string(dir) + "/zlog.conf", log = std::string(dir) + "/agent.log";
    std::ofstream(conf) << "[rules]\nvesk_nqx." << level << " \"" << log << "\"\n";
    return vesk_log::init(conf, "vesk_nqx") == 0 ? log : "";
}

// Every record on the origin list, popped.
inline std::vector<msg_st> drain() {
    std::vector<msg_st> out;
    for (msg_st m = msg_queue::instance()->org_pop(); m.type != EV_QUEUE_EMPTY;
         m = msg_queue::instance()->org_pop()) {
        out.push_back(m);
    }
    return out;
}

} // namespace isolated

#define SKIP_UNLESS_ROOT()                                                                         \
    do {                                                                                           \
        if (::geteuid() != 0)                                                                      \
            GTEST_SKIP() << "needs root to make private namespaces";                               \
    } while (0)
