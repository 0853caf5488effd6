// A user's terminal for qmt-session: the test holds a pty's master, the session runs on its slave
// (as a terminal emulator or sshd runs it) with a real bash whose rc file records every command it
// runs, inside a private mount and UTS namespace (tmpfs over /tmp and /run, a fixed host name).
// The suites derive from it and choose the audit library the session loads.
#pragma once

#include "ns_sandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace session_pty_defaults {
constexpr const char* host_name = "qmt-host.example.org";
constexpr const char* prompt = "root@qmt-host";
constexpr int wait_ms = 10000;
} // namespace session_pty_defaults

struct session_setup {
    std::vector<std::string> options;       // of qmt-session (before "--")
    std::map<std::string, std::string> env; // added to the base environment
    std::string argv0 = "qmt-session";
    bool rc_file = true;
};

// The user's terminal: the test holds its master, the session runs on its slave.
class session_pty : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: the sessions run in private mount and UTS namespaces";
        ASSERT_EQ(::unshare(CLONE_NEWNS | CLONE_NEWUTS), 0) << std::strerror(errno);
        ASSERT_TRUE(ns_sandbox::make_mounts_private());
        ASSERT_TRUE(
            ns_sandbox::cover_tmp_keeping({ns_sandbox::source_dir(), ns_sandbox::build_dir()}));
        ASSERT_TRUE(ns_sandbox::mount_tmpfs("/run", "mode=755"));
        ASSERT_EQ(::sethostname(session_pty_defaults::host_name,
                                std::strlen(session_pty_defaults::host_name)),
                  0);
        char dir[] = "/tmp/qmt_session_test_XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        work = dir;
        calls = work + "/calls";
        errors = work + "/stderr";
        rc = work + "/bashrc";
        ns_sandbox::write_file(rc,
                               "PS1='\\u@\\h:\\w\\$ '\n"
                               "unset PROMPT_COMMAND\n"
                               "HISTFILE=/dev/null\n"
                               "trap 'printf \"ran %s\\n\" \"$BASH_COMMAND\" >> \"$RAN\"' DEBUG\n");
        struct winsize ws = {24, 80, 0, 0};
        char name[64] = {};
        ASSERT_EQ(::openpty(&master, &slave, name, nullptr, &ws), 0) << std::strerror(errno);
        slave_name = name;
    }

    void TearDown() override {
        if (HasFailure())
            std::fprintf(stderr, "--- screen:\n%s\n--- session's standard error:\n%s\n",
                         screen.c_str(), stderr_text().c_str());
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (master >= 0)
            ::close(master);
        if (slave >= 0)
            ::close(slave);
    }

    void start(const session_setup& setup = {}) {
        std::vector<std::string> args{setup.argv0};
        bool library_given = false;
        for (const auto& a : setup.options)
            library_given |= a == "--library";
        if (!library_given)
            args.insert(args.end(), {"--library", library});
        args.insert(args.end(), setup.options.begin(), setup.options.end());
        args.insert(args.end(), {"--shell", "/bin/bash", "--", "--noprofile"});
        if (setup.rc_file)
            args.insert(args.end(), {"--rcfile", rc});
        std::map<std::string, std::string> env = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"},
                                                  {"TERM", "dumb"},
                                                  {"QMT_TEST_CALLS", calls},
                                                  {"RAN", calls},
                                                  {"USER", "someone-else"},
                                                  {"HOME", "/nowhere"},
                                                  {"LANG", "C"}};
        for (const auto& [k, v] : setup.env)
            env[k] = v;

        ::tcgetattr(master, &termios_before);
        pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::setsid();
            ::ioctl(slave, TIOCSCTTY, 0);
            ::dup2(slave, 0);
            ::dup2(slave, 1);
            const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err, 2);
            ::close_range(3, ~0U, 0);
            std::vector<std::string> envs;
            for (const auto& [k, v] : env)
                envs.push_back(k + "=" + v);
            std::vector<char*> argv, envp;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            for (auto& e : envs)
                envp.push_back(e.data());
            envp.push_back(nullptr);
            ::execve(QMT_SESSION_BINARY, argv.data(), envp.data());
            ::_exit(126);
        }
        // The slave stays open here too: the test's own terminal must outlive the session.
    }

    // Reads the screen until `text` shows after `from` (by default: after what was read last
    // time something was awaited).
    bool wait_for(const std::string& text, size_t from = std::string::npos) {
        const size_t start = from == std::string::npos ? mark : from;
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(session_pty_defaults::wait_ms);
        for (;;) {
            const size_t at = screen.find(text, start);
            if (at != std::string::npos) {
                mark = at + text.size();
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            struct pollfd p = {master, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0)
                screen.append(buf, static_cast<size_t>(n));
        }
    }

    void type(const std::string& keys) { ns_sandbox::write_all(master, keys); }

    // Types a command line, waits for its echo, then for `result` on the screen.
    ::testing::AssertionResult run_line(const std::string& line, const std::string& result) {
        type(line + "\r");
        if (!wait_for(result))
            return ::testing::AssertionFailure()
                   << "no \"" << result << "\" after typing \"" << line << "\"; screen:\n"
                   << screen;
        return ::testing::AssertionSuccess();
    }

    // Waits for the session to end, reading its screen meanwhile; its exit status, 128 + the
    // signal, or -1 on a time-out.
    int finish() {
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(session_pty_defaults::wait_ms);
        while (std::chrono::steady_clock::now() < until) {
            int st;
            if (::waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            struct pollfd p = {master, POLLIN, 0};
            char buf[4096];
            ssize_t n;
            if (::poll(&p, 1, 20) > 0 && (n = ::read(master, buf, sizeof buf)) > 0)
                screen.append(buf, static_cast<size_t>(n));
        }
        return -1;
    }

    std::string stderr_text() const { return ns_sandbox::read_file(errors); }
    std::string prompt_path() const {
        return "/tmp/hostname_" + slave_name.substr(slave_name.rfind('/') + 1) + ".txt";
    }

    std::string library; // the audit library the sessions load, set by the suite
    std::string work, calls, errors, rc, slave_name, screen;
    size_t mark = 0;
    int master = -1, slave = -1;
    pid_t pid = -1;
    struct termios termios_before {};
};
