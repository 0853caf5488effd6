#include "fuzz_input.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void fuzz_fail(const std::string& what) {
    std::fprintf(stderr, "finding: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

std::string fuzz_printable(const std::string& bytes) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            out += "\\x";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

void fuzz_fail_errno(const char* call) {
    fuzz_fail(std::string(call) + ": " + std::strerror(errno));
}

piped_child spawn_piped(const char* path, char* const argv[], char* const envp[],
                        const std::string& what) {
    static const bool sigpipe_ignored = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    if (!sigpipe_ignored)
        fuzz_fail_errno("signal");
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        fuzz_fail_errno("pipe2");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    piped_child child;
    const int rc = ::posix_spawn(&child.pid, path, &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
        errno = rc;
        fuzz_fail_errno(("posix_spawn of " + what).c_str());
    }
    child.to = in[1];
    child.from = out[0];
    return child;
}
