#include "qmt_common.h"

#include "udp_sender.h"

#include "screen_text.h"
#include "vesk_log.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace {

std::string name_of_uid(uid_t uid) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    const int rc = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found);
    if (rc != 0 || found == nullptr) {
        vlog_error("getpwuid_r(%u) error:%s\n", static_cast<unsigned>(uid),
                   rc != 0 ? strerror(rc) : "no such user");
        return "";
    }
    return found->pw_name;
}

} // namespace

std::string log_safe(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f)
            out += string_format("\\x%02x", c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

std::string qmt_getenv(const std::string& name) {
    const char* value = ::getenv(name.c_str());
    return value ? value : "";
}

namespace {

// The session terminal's device path: OLD_PTS, else OLD_TTY.
std::string session_device() {
    std::string device = qmt_getenv("OLD_PTS");
    if (device.empty())
        device = qmt_getenv("OLD_TTY");
    return device;
}

} // namespace

std::string get_pts_num() {
    const std::string device = session_device();
    const size_t slash = device.rfind('/');
    return slash == std::string::npos ? device : device.substr(slash + 1);
}

std::string get_real_pts(const std::string& path) {
    const std::vector<std::string> parts = split(path, '/');
    if (path.find("tty") != std::string::npos && parts.size() > 2)
        return parts[2];
    if (parts.size() > 3)
        return parts[2] + "/" + parts[3];
    return "";
}

std::string get_session_pts() {
    return get_real_pts(session_device());
}

std::string get_session_user() {
    const std::string user = qmt_getenv("USER");
    if (::getuid() == 0)
        return user;
    // Anyone can start a program with another USER; the real user id cannot be chosen so. Its
    // name is looked up once per process (the lookup may ask a directory service).
    static const uid_t looked_up = ::getuid();
    static const std::string real_name = name_of_uid(looked_up);
    const std::string real = ::getuid() == looked_up ? real_name : name_of_uid(::getuid());
    if (real.empty() || real == user)
        return real.empty() ? user : real;
    static bool told = false;
    if (!told) {
        told = true;
        vlog_error("USER(%s) is not the real user(%s): the real user is used\n",
                   log_safe(user).c_str(), real.c_str());
    }
    return real;
}

std::string regex_rule_prompt() {
    return screen_text::whole_prompt_pattern(get_prompt_hostname_user());
}

log_info get_src_address(const std::string& log_type) {
    log_info info;
    info.dst_ip = qmt_getenv("VESK_NQX_IP");
    if (info.dst_ip.empty())
        info.dst_ip = "127.0.0.1";
    info.pid = qmt_getenv("LOGINPID");
    if (log_type == "LOCAL_LOGIN") {
        info.src_ip = "0";
        info.src_port = "0";
    } else if (log_type == "SSH_LOGIN") {
        const std::vector<std::string> parts = split(qmt_getenv("SSH_CLIENT"), ' ');
        if (parts.size() > 2) {
            info.src_ip = parts[0] == "127.0.0.1" ? info.dst_ip : parts[0];
            info.src_port = parts[1];
        }
    } else if (log_type == "X11_LOGIN") {
        if (::getenv("SRC_IP"))
            info.src_ip = qmt_getenv("SRC_IP");
        if (::getenv("PORT"))
            info.src_port = qmt_getenv("PORT");
    }
    vlog_info("get user log info  src_ip(%s) src_port(%s) dst_ip(%s) log_pid(%s)\n",
              log_safe(info.src_ip).c_str(), log_safe(info.src_port).c_str(),
              log_safe(info.dst_ip).c_str(), log_safe(info.pid).c_str());
    return info;
}

std::string get_deal_term_code_str(const std::string& text) {
    return screen_text::erase_term_codes(text);
}

std::string get_pwd_end_line(const std::string& text) {
    return screen_text::last_line(text);
}

std::string get_real_pwd(const std::string& screen) {
    return screen_text::real_pwd(screen, get_prompt_hostname_user(), qmt_getenv("HOME"));
}

std::string clean_echo_text(const std::string& text) {
    return screen_text::clean_echo(text, get_prompt_hostname_user());
}

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    std::string part;
    while (std::getline(in, part, sep))
        parts.push_back(part);
    return parts;
}

std::string get_str_from_last_of(const std::string& text, char sep) {
    const std::vector<std::string> parts = split(text, sep);
    return parts.empty() ? "" : parts.back();
}

bool check_str_asci(const std::string& text) {
    for (unsigned char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80))
            return false;
    return true;
}

std::string& erase_head_of(std::string& text, char c) {
    const size_t first_other = text.find_first_not_of(c);
    text.erase(0, first_other == std::string::npos ? text.size() : first_other);
    return text;
}

std::string& clean_string(std::string& text) {
    erase_head_of(text, ' ');
    erase_head_of(text, '\n');
    return erase_head_of(text, '\r');
}

std::string str_erase_empty(std::string& text) {
    std::erase(text, ' ');
    return text;
}

bool file_exist(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

int vesk_stoi(const std::string& text) {
    try {
        return std::stoi(text);
    } catch (const std::exception&) {
        vlog_error("stoi error (str_int = %s) \n", log_safe(text).c_str());
        return 0;
    }
}

std::string string_format(const char* fmt, ...) {
    std::string out(1024, '\0');
    std::va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(out.data(), out.size(), fmt, ap);
    va_end(ap);
    if (n < 0)
        return "";
    if (static_cast<size_t>(n) >= out.size()) {
        out.assign(static_cast<size_t>(n) + 1, '\0');
        va_start(ap, fmt);
        std::vsnprintf(out.data(), out.size(), fmt, ap);
        va_end(ap);
    }
    out.resize(static_cast<size_t>(n));
    return out;
}

int audit_port(const std::string& port_text) {
    return udp_port_or_default(vesk_stoi(port_text));
}
