// A forked child in private mount, network and PID namespaces in which the agent's fixed paths
// are its own: tmpfs over /tmp and /run, a writable overlay over /usr/share with the agent's
// scripts installed in /usr/share/nqx, a fresh /proc. The host monitors' passes run there against
// real kernel objects (veth pairs, mounts, open device files) made by the test itself; nothing of
// the host is touched and everything the child made ends with it. Needs root.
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

inline std::string setup_mounts() {
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("proc", "/proc", "proc", 0, nullptr) != 0 ||
        !config_sandbox::cover_tmp_keeping(
            {config_sandbox::source_dir(), config_sandbox::build_dir()}) ||
        ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0 ||
        !config_sandbox::mount_overlay("/usr/share", "usr_share"))
        return std::string("cannot mount: ") + std::strerror(errno);
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories("/usr/share/nqx", ec);
    for (const auto& e : fs::directory_iterator(config_sandbox::source_dir() + "/agent/scripts")) {
        if (e.path().extension() != ".sh")
            continue;
        const fs::path to = fs::path("/usr/share/nqx") / e.path().filename();
        fs::copy_file(e.path(), to, fs::copy_options::overwrite_existing, ec);
        fs::permissions(to, fs::perms(0755), ec);
        if (ec)
            return "cannot install " + to.string() + ": " + ec.message();
    }
    return "";
}

inline void write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

// Runs `body` as PID 1 of the new namespaces and returns what it returned.
inline child_result run_in_isolation(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t outer = ::fork();
    if (outer == 0) {
        ::close(fds[0]);
        if (::unshare(CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWPID) != 0) {
            write_all(fds[1], std::string("cannot unshare: ") + std::strerror(errno));
            ::_exit(77);
        }
        const pid_t inner = ::fork(); // the first child of the new PID namespace
        if (inner == 0) {
            const std::string why = setup_mounts();
            if (!why.empty()) {
                write_all(fds[1], why);
                ::_exit(77);
            }
            write_all(fds[1], body());
            ::_exit(0);
        }
        ::close(fds[1]);
        int st = 0;
        while (inner > 0 && ::waitpid(inner, &st, 0) < 0 && errno == EINTR) {
        }
        ::_exit(inner > 0 && WIFEXITED(st) ? WEXITSTATUS(st) : 1);
    }
    ::close(fds[1]);
    child_result r;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            r.output.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int st = 0;
    while (::waitpid(outer, &st, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

// The records on the origin list, "type:text" each, oldest first; the list is left empty.
inline std::vector<std::string> take_records() {
    std::vector<std::string> out;
    for (;;) {
        const msg_st m = msg_queue::instance()->org_pop();
        if (m.type == EV_QUEUE_EMPTY)
            return out;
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
