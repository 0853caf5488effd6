// Runs a body in a forked child inside a private mount namespace where the library's real paths
// are the test's own: a writable overlay over /usr/share with an empty /usr/share/qmt/config/,
// and a tmpfs over /tmp (the source and build trees kept). The library's logger is set up there
// to write everything to /tmp/qmt.log. The child is killed when it hangs.
#pragma once

#include "ns_sandbox.h"
#include "qmt_paths.h"
#include "vesk_logger.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace qmt_sandbox {

inline constexpr const char* log_file = "/tmp/qmt.log";
inline constexpr unsigned hang_seconds = 20;

// "" when the namespace stands, else why not.
inline std::string enter() {
    if (::geteuid() != 0)
        return "needs root to make a private mount namespace";
    if (::unshare(CLONE_NEWNS) != 0 || !ns_sandbox::make_mounts_private())
        return std::string("cannot make a mount namespace: ") + std::strerror(errno);
    if (!ns_sandbox::mount_tmpfs("/run", "mode=0755") ||
        !ns_sandbox::mount_overlay("/usr/share", "/run/.qmt_sandbox/usr_share"))
        return std::string("cannot mount the overlay: ") + std::strerror(errno);
    if (!ns_sandbox::cover_tmp_keeping({ns_sandbox::source_dir(), ns_sandbox::build_dir()}))
        return std::string("cannot mount tmpfs over /tmp: ") + std::strerror(errno);
    std::error_code ec;
    std::filesystem::remove_all("/usr/share/qmt", ec);
    std::filesystem::create_directories(qmt_paths::config_dir, ec);
    if (ec)
        return "cannot make " + std::string(qmt_paths::config_dir) + ": " + ec.message();
    ns_sandbox::write_file(qmt_paths::zlog_conf,
                           std::string("[rules]\nqmt.DEBUG \"") + log_file + "\"\n");
    return "";
}

inline void write_config_file(const std::string& name, const std::string& content) {
    ns_sandbox::write_file(std::string(qmt_paths::config_dir) + name, content);
}

inline std::string take_log() {
    return ns_sandbox::read_file(log_file);
}

// Goes on as the user nobody (uid and gid 65534), the log still readable.
inline bool become_nobody() {
    return ::chmod(log_file, 0644) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

// The body's text, or "setup: ..." when the namespace could not be made.
inline ns_sandbox::child_report run(const std::function<std::string()>& body) {
    return ns_sandbox::fork_and_report([&](std::string& text) {
        ::alarm(hang_seconds);
        const std::string why = enter();
        if (!why.empty()) {
            text = "setup: " + why;
            return 2;
        }
        vesk_logger::logger_init();
        text = body();
        return 0;
    });
}

} // namespace qmt_sandbox

#define SKIP_UNLESS_ROOT()                                                                         \
    do {                                                                                           \
        if (::geteuid() != 0)                                                                      \
            GTEST_SKIP() << "needs root to make private namespaces";                               \
    } while (0)
