// The user's terminal while the session runs: raw, so every key reaches the shell's own pty,
// and given back as it was on every way out (normal end, error, fatal signal).
#pragma once

#include <termios.h>

#include <string>

namespace qmt_session {

class raw_terminal {
public:
    // Puts `fd` in raw mode when it is a terminal; otherwise does nothing.
    explicit raw_terminal(int fd);
    ~raw_terminal() { restore(); }
    raw_terminal(const raw_terminal&) = delete;
    raw_terminal& operator=(const raw_terminal&) = delete;

    bool active() const { return active_; }
    const std::string& error() const { return error_; }
    void restore() noexcept;

private:
    int fd_;
    bool active_ = false;
    struct termios saved_ {};
    std::string error_;
};

// Called from the fatal-signal handler before the signal is raised again: undoes what must
// not outlive the process (the terminal's raw mode, the prompt file). Async-signal-safe only.
using fatal_cleanup = void (*)() noexcept;
// Installs one handler for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT (a fault inside the
// audit library included) that runs `cleanup` and then dies of the same signal.
void on_fatal_signal(fatal_cleanup cleanup);

} // namespace qmt_session
