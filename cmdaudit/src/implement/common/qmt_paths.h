// The audit library's installed paths. They are the system's own; the tests reach them inside
// private mount namespaces rather than through other names.
#pragma once

namespace qmt_paths {

inline constexpr const char* config_dir = "/usr/share/qmt/config/";
inline constexpr const char* main_config = "/usr/share/qmt/config/qmt_config.json";
inline constexpr const char* rule_suffix = ".json";
inline constexpr const char* common_rule_user = "all";
inline constexpr const char* zlog_conf = "/usr/share/qmt/config/vesk_zlog.conf";
inline constexpr const char* log_category = "qmt";
inline constexpr const char* library = "/usr/share/qmt/lib/libqmtaudit.so";
inline constexpr const char* session_program = "/usr/bin/qmt-session";

// The prompt file is this prefix, the terminal suffix (get_pts_num) and this suffix.
inline constexpr const char* prompt_file_prefix = "/tmp/hostname_";
inline constexpr const char* prompt_file_suffix = ".txt";
// No more of the prompt file is read than this.
inline constexpr unsigned prompt_file_max_bytes = 4096;

} // namespace qmt_paths
