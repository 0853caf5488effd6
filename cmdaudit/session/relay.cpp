#include "relay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qmt_session {

namespace {

constexpr size_t chunk_size = 4096;
// Typed bytes held back while the shell does not read: beyond this the user is not read either.
constexpr size_t max_pending_input = 64 * 1024;
constexpr char default_interrupt = 0x03; // ^C

int signal_pipe[2] = {-1, -1};

void note_signal(int sig) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t n = ::write(signal_pipe[1], &byte, 1);
    errno = saved;
}

bool make_signal_pipe() {
    if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction sa {};
    sa.sa_handler = note_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    for (int sig : {SIGCHLD, SIGWINCH, SIGHUP, SIGTERM})
        if (::sigaction(sig, &sa, nullptr) != 0)
            return false;
    return true;
}

bool write_all(int fd, const char* data, size_t len) {
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            struct pollfd p = {fd, POLLOUT, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        if (n <= 0)
            return false;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

void report(const char* what) {
    std::fprintf(stderr, "qmt-session: %s: %s\r\n", what, std::strerror(errno));
}

} // namespace

relay::relay(const relay_ends& ends, audit_library& library) : ends_(ends), library_(library) {
    if (!make_signal_pipe())
        error_ = std::string("signal pipe: ") + std::strerror(errno);
    const int flags = ::fcntl(ends_.master, F_GETFL);
    if (flags < 0 || ::fcntl(ends_.master, F_SETFL, flags | O_NONBLOCK) != 0)
        error_ = std::string("fcntl O_NONBLOCK on the pty: ") + std::strerror(errno);
}

relay::~relay() {
    if (ends_.master >= 0)
        ::close(ends_.master);
    for (int& fd : signal_pipe)
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
}

// A terminal that neither echoes nor edits its own lines is at a password prompt (getpass,
// sudo, `read -s`). A line editor like readline also turns echo off, but it reads key by key
// (ICANON off) and echoes itself: that is the shell's prompt, which is audited.
bool relay::password_prompt() const {
    struct termios t;
    if (ends_.master < 0 || ::tcgetattr(ends_.master, &t) != 0)
        return false;
    return (t.c_lflag & ECHO) == 0 && (t.c_lflag & ICANON) != 0;
}

char relay::interrupt_char() const {
    struct termios t;
    if (ends_.master < 0 || ::tcgetattr(ends_.master, &t) != 0 || t.c_cc[VINTR] == _POSIX_VDISABLE)
        return default_interrupt;
    return static_cast<char>(t.c_cc[VINTR]);
}

void relay::typed(const char* data, size_t len) {
    if (ends_.master < 0)
        return;
    // What is typed at a password prompt never reaches the library.
    if (password_prompt() || library_.pass_typed(data, len, screen_.c_str())) {
        to_shell_.append(data, len);
        return;
    }
    // A flagged line: the Enter that completes it is held back and the shell drops the line.
    to_shell_ += interrupt_char();
}

void relay::read_user() {
    char buf[chunk_size];
    const ssize_t n = ::read(ends_.user_in, buf, sizeof buf);
    if (n > 0) {
        typed(buf, static_cast<size_t>(n));
        return;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    user_open_ = false;
    if (ends_.user_is_tty) {
        hang_up(); // the user's terminal is gone
        return;
    }
    // The end of piped input reaches the shell as the end of its terminal's input.
    struct termios t;
    if (ends_.master >= 0 && ::tcgetattr(ends_.master, &t) == 0 && t.c_cc[VEOF] != _POSIX_VDISABLE)
        to_shell_ += static_cast<char>(t.c_cc[VEOF]);
}

void relay::read_shell() {
    char buf[chunk_size];
    const ssize_t n = ::read(ends_.master, buf, sizeof buf);
    if (n > 0) {
        const size_t len = static_cast<size_t>(n);
        if (!write_all(ends_.user_out, buf, len)) {
            hang_up();
            return;
        }
        screen_.append(buf, len);
        library_.audit_printed(buf, len, screen_.c_str());
        return;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    // EIO: every holder of the shell's terminal has closed it.
    ::close(ends_.master);
    ends_.master = -1;
    to_shell_.clear();
}

void relay::write_shell() {
    const ssize_t n = ::write(ends_.master, to_shell_.data(), to_shell_.size());
    if (n > 0)
        to_shell_.erase(0, static_cast<size_t>(n));
    else if (n < 0 && errno != EINTR && errno != EAGAIN)
        to_shell_.clear();
}

void relay::copy_window_size() {
    struct winsize ws;
    if (ends_.user_is_tty && ends_.master >= 0 && ::ioctl(ends_.user_in, TIOCGWINSZ, &ws) == 0)
        ::ioctl(ends_.master, TIOCSWINSZ, &ws);
}

// The session's terminal goes away as a real one would: closing the pty's master hangs up the
// shell's terminal, which signals the shell; the shell hangs up its jobs.
void relay::hang_up() {
    if (ends_.master >= 0) {
        ::close(ends_.master);
        ends_.master = -1;
    }
    to_shell_.clear();
    ::kill(ends_.shell, SIGHUP);
    ::kill(ends_.shell, SIGCONT);
}

void relay::handle_signals() {
    unsigned char sigs[64];
    ssize_t n;
    while ((n = ::read(signal_pipe[0], sigs, sizeof sigs)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            switch (sigs[i]) {
            case SIGWINCH:
                copy_window_size();
                break;
            case SIGHUP:
            case SIGTERM:
                hang_up();
                break;
            default:
                break;
            }
        }
    }
    // Only the shell is ours to reap: the audit library waits for the commands it starts.
    if (!shell_reaped_) {
        int status;
        const pid_t r = ::waitpid(ends_.shell, &status, WNOHANG);
        if (r == ends_.shell) {
            shell_reaped_ = true;
            shell_status_ = status;
        }
    }
}

// After the shell ended: what it printed last, still in the pty, reaches the user.
void relay::drain_shell() {
    while (ends_.master >= 0) {
        struct pollfd p = {ends_.master, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0)
            break;
        read_shell();
    }
}

int relay::run() {
    copy_window_size();
    while (!shell_reaped_) {
        struct pollfd fds[3];
        nfds_t count = 0;
        fds[count++] = {signal_pipe[0], POLLIN, 0};
        const nfds_t master_at = ends_.master >= 0 ? count++ : 0;
        if (master_at)
            fds[master_at] = {ends_.master,
                              static_cast<short>(POLLIN | (to_shell_.empty() ? 0 : POLLOUT)), 0};
        const bool take_user =
            user_open_ && ends_.master >= 0 && to_shell_.size() < max_pending_input;
        const nfds_t user_at = take_user ? count++ : 0;
        if (user_at)
            fds[user_at] = {ends_.user_in, POLLIN, 0};
        // The shell's end is checked at least once a second, in case a SIGCHLD was missed.
        const int ready = ::poll(fds, count, 1000);
        if (ready < 0 && errno != EINTR) {
            report("poll");
            break;
        }
        handle_signals();
        if (ready <= 0)
            continue;
        if (master_at && ends_.master >= 0 && (fds[master_at].revents & POLLOUT))
            write_shell();
        if (master_at && ends_.master >= 0 &&
            (fds[master_at].revents & (POLLIN | POLLHUP | POLLERR)))
            read_shell();
        if (user_at && (fds[user_at].revents & (POLLIN | POLLHUP | POLLERR)))
            read_user();
    }
    if (!shell_reaped_) {
        int status;
        while (::waitpid(ends_.shell, &status, 0) < 0 && errno == EINTR) {
        }
        shell_status_ = status;
        shell_reaped_ = true;
    }
    drain_shell();
    return shell_status_;
}

} // namespace qmt_session
