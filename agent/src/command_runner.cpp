#include "command_runner.h"

#include "own_file.h"
#include "pause.h"
#include "vesk_log.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// glibc keeps the signals from 32 up to SIGRTMIN for itself and refuses them in sigaddset; its
// posix_spawn then sets them to SIG_IGN in the child unless they are in the default set, and an
// ignored disposition survives exec. Setting their bits directly lets the child reset them too.
void add_reserved_signals([[maybe_unused]] sigset_t* set) {
#ifdef __GLIBC__
    constexpr int bits = 8 * sizeof(set->__val[0]);
    for (int sig = 32; sig < SIGRTMIN; ++sig) {
        set->__val[(sig - 1) / bits] |= 1UL << ((sig - 1) % bits);
    }
#endif
}

// Every signal whose disposition a child gets reset to the default.
sigset_t resettable_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) {
            sigaddset(&set, sig); // fails harmlessly for the reserved ones
        }
    }
    add_reserved_signals(&set);
    return set;
}

// Owns a spawn attribute set up for a clean child.
class clean_attr {
public:
    explicit clean_attr(bool new_group = false) {
        ok_ = posix_spawnattr_init(&attr_) == 0;
        if (!ok_) {
            return;
        }
        sigset_t none;
        sigemptyset(&none);
        const sigset_t all = resettable_signals();
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (new_group) {
            flags |= POSIX_SPAWN_SETPGROUP; // process group 0: the child leads a group of its own
        }
        ok_ = posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
              posix_spawnattr_setsigdefault(&attr_, &all) == 0 &&
              posix_spawnattr_setpgroup(&attr_, 0) == 0 &&
              posix_spawnattr_setflags(&attr_, flags) == 0;
    }
    ~clean_attr() { posix_spawnattr_destroy(&attr_); }
    clean_attr(const clean_attr&) = delete;
    clean_attr& operator=(const clean_attr&) = delete;

    bool ok() const { return ok_; }
    const posix_spawnattr_t* get() const { return &attr_; }

private:
    posix_spawnattr_t attr_;
    bool ok_ = false;
};

// Owns a set of file actions.
class file_actions {
public:
    file_actions() { ok_ = posix_spawn_file_actions_init(&fa_) == 0; }
    ~file_actions() { posix_spawn_file_actions_destroy(&fa_); }
    file_actions(const file_actions&) = delete;
    file_actions& operator=(const file_actions&) = delete;

    bool ok() const { return ok_; }
    void dup2(int from, int to) {
        ok_ = ok_ && posix_spawn_file_actions_adddup2(&fa_, from, to) == 0;
    }
    void open(int fd, const char* path, int flags) {
        ok_ = ok_ && posix_spawn_file_actions_addopen(&fa_, fd, path, flags, 0) == 0;
    }
    const posix_spawn_file_actions_t* get() const { return &fa_; }

private:
    posix_spawn_file_actions_t fa_;
    bool ok_ = false;
};

// Moves a descriptor of 0..2 (possible when the agent runs with a standard stream closed) up.
int above_stdio(int fd) {
    if (fd > STDERR_FILENO) {
        return fd;
    }
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return moved;
}

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
    std::vector<char*> v;
    v.reserve(argv.size() + 1);
    for (const auto& a : argv) {
        v.push_back(const_cast<char*>(a.c_str()));
    }
    v.push_back(nullptr);
    return v;
}

} // namespace

namespace {

pid_t spawn_in(const char* path, char* const argv[], const posix_spawn_file_actions_t* actions,
               bool search_path, bool new_group) {
    const clean_attr attr(new_group);
    if (!attr.ok()) {
        errno = ENOMEM;
        return -1;
    }
    pid_t pid = -1;
    const int rc = search_path ? posix_spawnp(&pid, path, actions, attr.get(), argv, environ)
                               : posix_spawn(&pid, path, actions, attr.get(), argv, environ);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return pid;
}

} // namespace

pid_t spawn_clean(const char* path, char* const argv[], const posix_spawn_file_actions_t* actions,
                  bool search_path) {
    return spawn_in(path, argv, actions, search_path, false);
}

void reset_child_signals() {
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) {
            sigaction(sig, &dfl, nullptr); // the reserved ones fail harmlessly
        }
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

int pipe_above_stdio(int fds[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return -1;
    }
    fds[0] = above_stdio(fds[0]);
    fds[1] = above_stdio(fds[1]);
    if (fds[0] >= 0 && fds[1] >= 0) {
        return 0;
    }
    const int saved = errno;
    for (int i = 0; i < 2; ++i) {
        if (fds[i] >= 0) {
            ::close(fds[i]);
        }
    }
    errno = saved;
    return -1;
}

int wait_child(pid_t pid) {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    if (WIFEXITED(st)) {
        return WEXITSTATUS(st);
    }
    if (WIFSIGNALED(st)) {
        return 128 + WTERMSIG(st);
    }
    return -1;
}

namespace {

using steady = std::chrono::steady_clock;

// Reads a descriptor to its end or until the deadline; false when the deadline came first.
bool read_until(int fd, std::string& out, steady::time_point deadline) {
    char buf[65536];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 1000)));
        if (n < 0 && errno != EINTR) {
            return true;
        }
        if (n <= 0) {
            continue;
        }
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got > 0) {
            out.append(buf, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            return true;
        }
    }
}

// A descriptor that becomes readable when the child ends, or -1 where the kernel has none.
int open_pidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Waits for the child until the deadline; false (child not reaped) when the deadline came first.
bool wait_until(pid_t pid, int& status, steady::time_point deadline) {
    const unique_fd ended(open_pidfd(pid));
    for (;;) {
        int st = 0;
        const pid_t r = ::waitpid(pid, &st, WNOHANG);
        if (r == pid) {
            status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
            return true;
        }
        if (r < 0 && errno != EINTR) {
            status = -1;
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now());
        if (left.count() <= 0) {
            return false;
        }
        if (ended) {
            pollfd p{ended.get(), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 1000)));
        } else {
            pause_ms(std::min<long>(left.count(), 10));
        }
    }
}

// Where a child's standard output and error go.
enum class out_to { capture_or_file, discard };
enum class err_to { inherit, with_output, discard };

run_result run_child(const std::vector<std::string>& argv, const std::string& stdout_path,
                     int timeout_seconds, out_to out, err_to err) {
    if (argv.empty() || argv[0].empty()) {
        return {-1, ""};
    }
    unique_fd out_fd;
    unique_fd read_end;
    if (out == out_to::discard) {
        // nothing to open: the child's output goes to /dev/null
    } else if (!stdout_path.empty()) {
        // Made by the agent itself, so that no one else can have placed it.
        const int fd = create_own_file(stdout_path).release();
        out_fd.reset(fd < 0 ? fd : above_stdio(fd));
        if (out_fd.get() < 0) {
            vlog_error("vesk_run open %s error(%s)\n", stdout_path.c_str(), strerror(errno));
            return {-1, ""};
        }
    } else {
        int fds[2];
        if (pipe_above_stdio(fds) != 0) {
            vlog_error("vesk_run pipe error(%s)\n", strerror(errno));
            return {-1, ""};
        }
        read_end.reset(fds[0]);
        out_fd.reset(fds[1]);
    }

    file_actions fa;
    fa.open(STDIN_FILENO, "/dev/null", O_RDONLY);
    if (out == out_to::discard) {
        fa.open(STDOUT_FILENO, "/dev/null", O_WRONLY);
    } else {
        fa.dup2(out_fd.get(), STDOUT_FILENO); // the duplicate loses close-on-exec, the original not
    }
    if (err == err_to::with_output) {
        fa.dup2(out_fd.get(), STDERR_FILENO);
    } else if (err == err_to::discard) {
        fa.open(STDERR_FILENO, "/dev/null", O_WRONLY);
    }
    if (timeout_seconds <= 0) {
        timeout_seconds = default_run_timeout_seconds;
    }
    pid_t pid = -1;
    if (fa.ok()) {
        pid = spawn_in(argv[0].c_str(), c_argv(argv).data(), fa.get(), true, true);
    } else {
        errno = ENOMEM;
    }
    if (pid < 0) {
        const int saved = errno;
        vlog_error("vesk_run %s error(%s)\n", argv[0].c_str(), strerror(saved));
        errno = saved;
        return {-1, ""};
    }
    out_fd.reset(); // only the child holds the write end now: its exit ends our read
    const auto deadline = steady::now() + std::chrono::seconds(timeout_seconds);
    run_result r{0, ""};
    const bool read_done = read_end.get() < 0 || read_until(read_end.get(), r.output, deadline);
    if (read_done && wait_until(pid, r.status, deadline)) {
        return r;
    }
    // The group goes as a whole: a script's own children would otherwise live on. The leader is
    // not reaped yet, so its group id cannot have passed to another process.
    vlog_error("%s did not end within %d s, its process group was killed\n", run_name(argv).c_str(),
               timeout_seconds);
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    read_end.reset();
    wait_child(pid);
    r.status = run_timed_out;
    return r;
}

} // namespace

run_result vesk_run(const std::vector<std::string>& argv, const std::string& stdout_path,
                    int timeout_seconds, bool stderr_too) {
    return run_child(argv, stdout_path, timeout_seconds, out_to::capture_or_file,
                     stderr_too ? err_to::with_output : err_to::inherit);
}

run_result vesk_run_quiet(const std::vector<std::string>& argv, int timeout_seconds) {
    return run_child(argv, "", timeout_seconds, out_to::capture_or_file, err_to::discard);
}

int vesk_run_discarded(const std::vector<std::string>& argv, int timeout_seconds) {
    return run_child(argv, "", timeout_seconds, out_to::discard, err_to::discard).status;
}

std::string run_name(const std::vector<std::string>& argv) {
    if (argv.empty()) {
        return "";
    }
    const std::string& program = argv[0];
    const std::string base = program.substr(program.rfind('/') + 1);
    const bool shell = base == "sh" || base == "bash";
    if (!shell || argv.size() < 2) {
        return program;
    }
    return argv[1] == "-c" && argv.size() > 2 ? argv[2] : argv[1];
}
