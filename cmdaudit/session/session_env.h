// What the audit library learns about the session from its environment, worked out before the
// library is loaded (it reads the environment and the prompt file once, at load).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace qmt_session {

struct session_user {
    std::string name, home, shell;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The passwd entry of the real uid (not $USER, which the caller can set to anything).
std::optional<session_user> real_user();

// "SSH_LOGIN" when SSH_CONNECTION or SSH_CLIENT is set, "X11_LOGIN" when DISPLAY is set,
// else "LOCAL_LOGIN". Each argument is the variable's value, null when unset.
std::string login_type(const char* ssh_connection, const char* ssh_client, const char* display);

struct x11_source {
    std::string ip, port; // both empty when the display does not tell them
};
// From DISPLAY "[host]:N[.S]": a dotted IPv4 host gives it and the display's TCP port 6000+N;
// a local display (no host, "unix", "localhost") gives "0" and "0", as a local log-in does.
x11_source x11_source_of(const std::string& display);

// The text after the last '/' of the terminal path: "3" for /dev/pts/3, "tty1" for /dev/tty1.
std::string terminal_suffix(const std::string& tty_path);

// The text before the colon of bash's default prompt '\u@\h:\w\$ ': user@short-host-name.
std::string prompt_text(const std::string& user, const std::string& host_name);

// The log-in process of the terminal: the pid of its USER_PROCESS record in utmp (sshd's
// session process, login's), else the session leader of the terminal `tty_fd`, else our own
// session's. -1 when none is known.
pid_t login_pid(const std::string& tty_path, int tty_fd);

struct session_identity {
    std::string old_pts, log_type, login_pid, src_ip, src_port;
};
// Works the identity out from the process environment and the terminal.
session_identity identify_session(const std::string& tty_path, int tty_fd);

// Sets USER, HOME (when a passwd entry is known), OLD_PTS, LOG_TYPE, LOGINPID and, for X11,
// SRC_IP and PORT unless they are set already. VESK_NQX_IP stays as it is. False (with the
// failing variable in `error`) when setenv fails.
bool export_session(const std::optional<session_user>& user, const session_identity& id,
                    std::string& error);

} // namespace qmt_session
