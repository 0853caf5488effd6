// The relay between the user's terminal and the shell's pty, with the audit calls on the way:
// every typed chunk is judged before it reaches the shell, every printed chunk is audited after
// it reached the user.
#pragma once

#include "audit_library.h"
#include "screen_buffer.h"

#include <sys/types.h>

#include <string>

namespace qmt_session {

struct relay_ends {
    int user_in = 0; // the user's terminal (or whatever standard input is)
    int user_out = 1;
    bool user_is_tty = false;
    int master = -1; // the shell's pty, ours to close
    pid_t shell = -1;
};

class relay {
public:
    relay(const relay_ends& ends, audit_library& library);
    ~relay();
    relay(const relay&) = delete;
    relay& operator=(const relay&) = delete;

    // Relays until the shell has ended and its output is drained; returns its wait status.
    int run();
    const std::string& error() const { return error_; }

private:
    void typed(const char* data, size_t len);
    void read_user();
    void read_shell();
    void write_shell();
    void handle_signals();
    void copy_window_size();
    void hang_up();
    void drain_shell();
    bool password_prompt() const;
    char interrupt_char() const;

    relay_ends ends_;
    audit_library& library_;
    screen_buffer screen_;
    std::string to_shell_; // typed bytes that passed, waiting for room in the pty
    bool user_open_ = true;
    bool shell_reaped_ = false;
    int shell_status_ = 0;
    std::string error_;
};

} // namespace qmt_session
