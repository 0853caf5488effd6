// A forked child in private mount, network and PID namespaces in which the agent's fixed paths
// are its own: tmpfs over /tmp and /run (with the agent's scratch directory), writable overlays
// over /etc and /usr/share with the package's files installed (packaging/install-files), a fresh
// /proc. The host monitors' passes run there against real kernel objects (veth pairs, mounts, open
// device files) made by the test itself; nothing of the host is touched and everything the child
// made ends with it. Needs root.
#pragma once

#include "config_sandbox.h"
#include "msg_queue.h"

#include <filesystem>
#include <functional>
#include <sched.h>
#include <signal.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace host_ns {

struct child_result {
    int status = -1;    // 0 when the body ran; 77 when the namespace could not be made
    std::string output; // what the body returned, or why the namespace could not be made
};

// The child's mounts: a fresh /proc, the configuration sandbox's tmpfs and overlays, and the
// package's files installed.
inline std::string setup_mounts() {
    if (!ns_sandbox::make_mounts_private() || ::mount("proc", "/proc", "proc", 0, nullptr) != 0 ||
        !config_sandbox::cover_tmp_keeping(
            {config_sandbox::source_dir(), config_sandbox::build_dir()}) ||
        !ns_sandbox::mount_tmpfs("/run", "mode=0755") ||
        !config_sandbox::mount_overlay("/usr/share", "usr_share") ||
        !config_sandbox::mount_overlay("/etc", "etc")) {
        return std::string("cannot mount: ") + std::strerror(errno);
    }
    if (const std::string made = config_sandbox::make_scratch_dir(); !made.empty()) {
        return made;
    }
    return config_sandbox::install_package();
}

using ns_sandbox::write_all;

// Runs `body` as PID 1 of the new namespaces and returns what it returned.
inline child_result run_in_isolation(const std::function<std::string()>& body) {
    const ns_sandbox::child_report r = ns_sandbox::fork_and_report([&](std::string& text) {
        if (::unshare(CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWPID) != 0) {
            text = std::string("cannot unshare: ") + std::strerror(errno);
            return 77;
        }
        // The first child of the new PID namespace.
        const ns_sandbox::child_report inner = ns_sandbox::fork_and_report([&](std::string& t) {
            t = setup_mounts();
            if (!t.empty()) {
                return 77;
            }
            t = body();
            return 0;
        });
        text = inner.text;
        return inner.exited ? inner.status : 1;
    });
    return {r.status, r.text};
}

// The records on the origin list, "type:text" each, oldest first; the list is left empty.
inline std::vector<std::string> take_records() {
    std::vector<std::string> out;
    for (;;) {
        const msg_st m = msg_queue::instance()->org_pop();
        if (m.type == EV_QUEUE_EMPTY) {
            return out;
        }
        out.push_back(std::string(1, static_cast<char>(m.type)) + ":" + m.operation_result);
    }
}

// Runs a fixed command line of the test (argv, no shell); its exit status.
inline int run(const std::vector<std::string>& argv) {
    return vesk_run(argv).status;
}

} // namespace host_ns

#define SKIP_UNLESS_ROOT()                                                                         \
    do {                                                                                           \
        if (::geteuid() != 0)                                                                      \
            GTEST_SKIP() << "needs root to make private namespaces";                               \
    } while (0)
