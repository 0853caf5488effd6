// Helpers of the audit library: the session's environment and prompt file, the screen-text
// cleaning (in process, byte for byte what GNU sed gives under LC_ALL=C), strings and numbers.
//
// The library lives inside the user's terminal program: none of these spawns a process, writes a
// file or blocks on a file another user may have planted.
#pragma once

#include <string>
#include <vector>

// Environment and session.
std::string qmt_getenv(const std::string& name);   // "" when unset
std::string get_pts_num();                         // terminal suffix: "3", "tty1"
std::string get_real_pts(const std::string& path); // "pts/3", "tty1", ""
std::string get_session_pts(); // the terminal name of OLD_PTS, else of OLD_TTY
// The session's user: `USER`, except that a process not running as root reports the name of its
// real user id when `USER` names someone else (logged). "" when neither is known.
std::string get_session_user();
// The first line of the prompt file, read only when it is a regular file of root or of the real
// user that others cannot write, and never more than qmt_paths::prompt_file_max_bytes of it.
std::string get_prompt_hostname_user();
std::string regex_rule_prompt(); // the whole-prompt pattern text (sed BRE)

struct log_info {
    std::string dst_ip, src_ip, src_port, pid;
};
log_info get_src_address(const std::string& log_type);

// Screen text.
std::string get_deal_term_code_str(const std::string& text); // == sed 's,<terminal codes>,,g'
std::string get_pwd_end_line(const std::string& text);       // == sed -n '$p'
std::string get_real_pwd(const std::string& screen);
// Whole-prompt lines, then every CR, removed: what output auditing cleans.
std::string clean_echo_text(const std::string& text);

// Outside text (the environment, a file name made from it) for a log line: control bytes shown
// as \xNN, so that it cannot start a forged line.
std::string log_safe(const std::string& text);

// Strings and numbers.
std::vector<std::string> split(const std::string& text, char sep);
std::string get_str_from_last_of(const std::string& text, char sep);
bool check_str_asci(const std::string& text);
std::string& erase_head_of(std::string& text, char c);
std::string& clean_string(std::string& text);
std::string str_erase_empty(std::string& text);
bool file_exist(const std::string& path);
int vesk_stoi(const std::string& text);
// The destination port from the text of the `udp_send_port` setting: `vesk_stoi` of it, checked
// as `udp_port_or_default` checks a port.
int audit_port(const std::string& port_text);
std::string string_format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
