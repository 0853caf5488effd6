#include "terminal.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qmt_session {

namespace {

fatal_cleanup the_cleanup = nullptr;

void fatal_handler(int sig) {
    if (the_cleanup != nullptr)
        the_cleanup();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

} // namespace

raw_terminal::raw_terminal(int fd) : fd_(fd) {
    if (!::isatty(fd))
        return;
    if (::tcgetattr(fd, &saved_) != 0) {
        error_ = std::string("tcgetattr: ") + std::strerror(errno);
        return;
    }
    struct termios raw = saved_;
    ::cfmakeraw(&raw);
    if (::tcsetattr(fd, TCSADRAIN, &raw) != 0) {
        error_ = std::string("tcsetattr: ") + std::strerror(errno);
        return;
    }
    active_ = true;
}

void raw_terminal::restore() noexcept {
    if (!active_)
        return;
    // Retried: a signal may cut the call short, and the terminal must come back.
    while (::tcsetattr(fd_, TCSADRAIN, &saved_) != 0 && errno == EINTR) {
    }
    active_ = false;
}

void on_fatal_signal(fatal_cleanup cleanup) {
    the_cleanup = cleanup;
    struct sigaction sa {};
    sa.sa_handler = fatal_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        ::sigaction(sig, &sa, nullptr);
}

} // namespace qmt_session
