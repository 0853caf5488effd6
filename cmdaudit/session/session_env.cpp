#include "session_env.h"

#include <arpa/inet.h>
#include <pwd.h>
#include <termios.h>
#include <unistd.h>
#include <utmpx.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qmt_session {

namespace {

constexpr int x11_base_port = 6000;

bool is_dotted_ipv4(const std::string& text) {
    struct in_addr addr {};
    return ::inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

bool set_variable(const char* name, const std::string& value, std::string& error) {
    if (::setenv(name, value.c_str(), 1) == 0)
        return true;
    error = std::string("setenv ") + name + ": " + std::strerror(errno);
    return false;
}

// The utmp line of a terminal path: /dev/pts/3 is recorded as "pts/3".
std::string utmp_line(const std::string& tty_path) {
    const std::string dev = "/dev/";
    return tty_path.compare(0, dev.size(), dev) == 0 ? tty_path.substr(dev.size()) : tty_path;
}

pid_t utmp_login_pid(const std::string& tty_path) {
    const std::string line = utmp_line(tty_path);
    if (line.empty() || line.size() > sizeof(utmpx::ut_line))
        return -1;
    pid_t pid = -1;
    ::setutxent();
    // The last log-in on the line holds it now (a getty's LOGIN_PROCESS record does not count).
    while (const struct utmpx* rec = ::getutxent()) {
        if (rec->ut_type == USER_PROCESS && rec->ut_pid > 0 &&
            std::strncmp(rec->ut_line, line.c_str(), sizeof rec->ut_line) == 0)
            pid = rec->ut_pid;
    }
    ::endutxent();
    return pid;
}

} // namespace

std::optional<session_user> real_user() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    int rc;
    while ((rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found)) == ERANGE)
        buf.resize(buf.size() * 2);
    if (rc != 0 || found == nullptr)
        return std::nullopt;
    session_user user;
    user.name = pw.pw_name ? pw.pw_name : "";
    user.home = pw.pw_dir ? pw.pw_dir : "";
    user.shell = pw.pw_shell ? pw.pw_shell : "";
    user.uid = pw.pw_uid;
    user.gid = pw.pw_gid;
    return user;
}

std::string login_type(const char* ssh_connection, const char* ssh_client, const char* display) {
    if (ssh_connection != nullptr || ssh_client != nullptr)
        return "SSH_LOGIN";
    if (display != nullptr)
        return "X11_LOGIN";
    return "LOCAL_LOGIN";
}

x11_source x11_source_of(const std::string& display) {
    const size_t colon = display.rfind(':');
    if (colon == std::string::npos)
        return {};
    const std::string host = display.substr(0, colon);
    const std::string number = display.substr(colon + 1);
    size_t digits = 0;
    while (digits < number.size() && digits < 5 && number[digits] >= '0' && number[digits] <= '9')
        ++digits;
    if (digits == 0 || (digits < number.size() && number[digits] != '.'))
        return {};
    if (host.empty() || host == "unix" || host == "localhost")
        return {"0", "0"};
    if (!is_dotted_ipv4(host))
        return {};
    return {host, std::to_string(x11_base_port + std::stoi(number.substr(0, digits)))};
}

std::string terminal_suffix(const std::string& tty_path) {
    const size_t slash = tty_path.rfind('/');
    return slash == std::string::npos ? tty_path : tty_path.substr(slash + 1);
}

std::string prompt_text(const std::string& user, const std::string& host_name) {
    return user + "@" + host_name.substr(0, host_name.find('.'));
}

pid_t login_pid(const std::string& tty_path, int tty_fd) {
    const pid_t from_utmp = utmp_login_pid(tty_path);
    if (from_utmp > 0)
        return from_utmp;
    if (tty_fd >= 0) {
        const pid_t leader = ::tcgetsid(tty_fd);
        if (leader > 0)
            return leader;
    }
    const pid_t own = ::getsid(0);
    return own > 0 ? own : -1;
}

session_identity identify_session(const std::string& tty_path, int tty_fd) {
    session_identity id;
    id.old_pts = tty_path;
    id.log_type =
        login_type(::getenv("SSH_CONNECTION"), ::getenv("SSH_CLIENT"), ::getenv("DISPLAY"));
    const pid_t pid = login_pid(tty_path, tty_fd);
    if (pid > 0)
        id.login_pid = std::to_string(pid);
    if (id.log_type == "X11_LOGIN") {
        const x11_source src = x11_source_of(::getenv("DISPLAY"));
        id.src_ip = src.ip;
        id.src_port = src.port;
    }
    return id;
}

bool export_session(const std::optional<session_user>& user, const session_identity& id,
                    std::string& error) {
    if (user &&
        !(set_variable("USER", user->name, error) && set_variable("HOME", user->home, error)))
        return false;
    if (!set_variable("OLD_PTS", id.old_pts, error) ||
        !set_variable("LOG_TYPE", id.log_type, error))
        return false;
    if (!id.login_pid.empty() && !set_variable("LOGINPID", id.login_pid, error))
        return false;
    if (id.log_type == "X11_LOGIN") {
        if (::getenv("SRC_IP") == nullptr && !id.src_ip.empty() &&
            !set_variable("SRC_IP", id.src_ip, error))
            return false;
        if (::getenv("PORT") == nullptr && !id.src_port.empty() &&
            !set_variable("PORT", id.src_port, error))
            return false;
    }
    return true;
}

} // namespace qmt_session
